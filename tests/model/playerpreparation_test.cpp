#include "playerpreparation.h"

#include "modeltestsupport.h"

#include <gtest/gtest.h>

// The player of the file given at start comes with its sound server stream already open, so
// that playing it only starts the stream; a preparation is taken only for its own file, once.
TEST(PlayerPreparation, GivesThePlayerOfItsFileWithTheStreamOpen)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the test services' sound server";
    const QString folder = TestEnvironment::makeFolder("prepared-at-start");
    const QString file = makeTone(folder, "start.wav", 2);
    PlayerPreparation preparation;
    preparation.start(file, file);
    EXPECT_FALSE(preparation.take(folder + "/other.wav"));
    auto taken = preparation.take(file);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(*taken) << taken->errorText().toStdString();
    std::unique_ptr<AudioPlayer> player = taken->take();
    EXPECT_TRUE(player->usesSoundServer());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentTime(), 0);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(waitFor([&] { return player->currentTime() > 0.05; }));
    player->stop();
    EXPECT_FALSE(preparation.take(file));

    const QString broken = QDir(folder).filePath("broken.wav");
    TestEnvironment::writeFile(broken, "not audio\n");
    preparation.start(broken, broken);
    auto failed = preparation.take(broken);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(*failed);
}
