#include "playerpreparation.h"

#include "modeltestsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Starts the preparation and waits for its ready signal; the result of take() after it.
std::optional<PlayerPreparation::Ready> prepared(PlayerPreparation& preparation,
                                                 const QString& file)
{
    QSignalSpy ready(&preparation, &PlayerPreparation::ready);
    preparation.start(file, file, false, std::nullopt);
    EXPECT_TRUE(preparation.holds(file));
    EXPECT_FALSE(preparation.holds(file + QStringLiteral(".other")));
    if (!waitFor([&] { return ready.count() > 0; }))
        return std::nullopt;
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.first().first().toString(), file);
    return preparation.take(file);
}

} // namespace

// The player of the file given at start comes with its sound server stream already open, so
// that playing it only starts the stream; a preparation is taken only for its own file, once.
TEST(PlayerPreparation, GivesThePlayerOfItsFileWithTheStreamOpen)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the test services' sound server";
    const QString folder = TestEnvironment::makeFolder("prepared-at-start");
    const QString file = makeTone(folder, "start.wav", 2);
    PlayerPreparation preparation;
    EXPECT_FALSE(preparation.take(folder + "/other.wav"));
    auto taken = prepared(preparation, file);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->player) << taken->player.errorText().toStdString();
    std::unique_ptr<AudioPlayer> player = taken->player.take();
    EXPECT_TRUE(player->usesSoundServer());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentTime(), 0);
    player->play();
    EXPECT_TRUE(waitFor([&] { return player->currentTime() > 0.05; }));
    player->stop();
    EXPECT_FALSE(preparation.take(file));
    EXPECT_FALSE(preparation.holds(file));

    const QString broken = QDir(folder).filePath("broken.wav");
    TestEnvironment::writeFile(broken, "not audio\n");
    auto failed = prepared(preparation, broken);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->player);
}

// A preparation started while another is under way replaces it: only the newer one reports.
TEST(PlayerPreparation, TheNewestPreparationCounts)
{
    const QString folder = TestEnvironment::makeFolder("prepared-twice");
    const QString first = makeTone(folder, "first.wav", 1);
    const QString second = makeTone(folder, "second.wav", 1);
    PlayerPreparation preparation;
    QSignalSpy ready(&preparation, &PlayerPreparation::ready);
    preparation.start(first, first, false, std::nullopt);
    preparation.start(second, second, false, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return ready.count() > 0; }));
    // The first one's thread ends too; its delivery, if it comes, is dropped.
    drainBackgroundWork();
    EXPECT_FALSE(preparation.holds(first));
    EXPECT_FALSE(preparation.take(first));
    auto taken = preparation.take(second);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->player);
    for (const QList<QVariant>& signal : ready)
        EXPECT_EQ(signal.first().toString(), second);
}
