#include "backgroundwork.h"
#include "openandwait.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include "fade.h"

#include "modelclock.h"
#include "modelprobe.h"
#include "modeltestsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class PreloadingTest : public ::testing::Test {
protected:
    void SetUp() override { forgetSettings(); }
    void TearDown() override
    {
        // The model goes before the drain, so that work it left behind ends here and not during
        // the next test.
        model.reset();
        drainBackgroundWork();
    }

    // n files named 1.wav ... n.wav; returns the folder.
    QString numberedFolder(const QString& name, int n)
    {
        const QString folder = TestEnvironment::makeFolder(name);
        for (int i = 1; i <= n; ++i)
            makeTone(folder, QStringLiteral("%1.wav").arg(i), 2);
        m_folder = folder;
        return folder;
    }
    QString path(int i) const { return numberedPath(m_folder, i); }
    QStringList paths(std::initializer_list<int> numbers) const
    {
        return numberedPaths(m_folder, numbers);
    }
    QStringList preloaded() const
    {
        QStringList keys = PlayerModelProbe::preloaded(*model);
        // Sorted as text, so expected lists must be in that order too: 1 to 9 ascend, but 10.wav
        // would come before 2.wav.
        keys.sort();
        return keys;
    }
    // Left unsorted: a test that expects more than one path sorts the result itself.
    QStringList preloading() const { return PlayerModelProbe::preloading(*model); }

    std::unique_ptr<PlayerModel> model = std::make_unique<PlayerModel>();
    QString m_folder;
};

TEST_F(PreloadingTest, OnlyTheNeighboursThatExistArePrepared)
{
    numberedFolder("ends", 3);
    openAndWait(*model, fileUrl(path(1)));

    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({2}));
    EXPECT_TRUE(preloading().isEmpty());

    openAndWait(*model, fileUrl(path(2)));

    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({1, 3}));

    openAndWait(*model, fileUrl(path(3)));

    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({2}));

    numberedFolder("alone", 1);
    openAndWait(*model, fileUrl(path(1)));

    drainBackgroundWork();
    EXPECT_TRUE(preloaded().isEmpty());
    EXPECT_TRUE(preloading().isEmpty());
}

TEST_F(PreloadingTest, StepTakesThePreparedPlayerAndPreparesTheNewNeighbours)
{
    numberedFolder("seven", 7);
    openAndWait(*model, fileUrl(path(5)));

    drainBackgroundWork();
    ASSERT_EQ(preloaded(), paths({4, 6}));

    stepAndWait(*model, 1);
    EXPECT_EQ(model->url(), fileUrl(path(6)));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->duration(), 2, 0.01);
    // 6 was taken, 4 is no neighbour any more, 5 and 7 are on their way.
    EXPECT_TRUE(preloaded().isEmpty());
    QStringList coming = preloading();
    coming.sort();
    EXPECT_EQ(coming, paths({5, 7}));

    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({5, 7}));
    EXPECT_TRUE(preloading().isEmpty());
    EXPECT_TRUE(waitFor([&] { return model->current() > 0.05; }));
}

TEST_F(PreloadingTest, PreparationFinishingAfterItsFileStoppedBeingANeighbourIsDropped)
{
    numberedFolder("moving-on", 5);
    openAndWait(*model, fileUrl(path(1)));

    drainBackgroundWork();
    ASSERT_EQ(preloaded(), paths({2}));

    QStringList preloadedAtPeaks;
    QStringList preloadingAtPeaks;
    QObject::connect(model.get(), &PlayerModel::peaksChanged, [&](const QList<float>& peaks) {
        if (peaks.isEmpty())
            return;
        preloadedAtPeaks = preloaded();
        preloadingAtPeaks = preloading();
    });
    {
        PoolGates gates;
        const int gate = gates.queue();
        // Opening 2 queues its peaks, a scan and the preparation of 1 and 3; opening 4 then
        // queues its peaks, a scan and the preparation of 5 (3 is already coming).
        openAndWait(*model, fileUrl(path(2)));

        openAndWait(*model, fileUrl(path(4)));

        gates.open(gate);
    }
    // Deliveries in order: the preparations of 1 and 3, then 4's peaks (seen above), then the
    // scan, then 5. 1 was no neighbour of 4 when it arrived.
    drainBackgroundWork();
    EXPECT_EQ(preloadedAtPeaks, paths({3}));
    EXPECT_EQ(preloadingAtPeaks, paths({5}));
    EXPECT_EQ(preloaded(), paths({3, 5}));
    EXPECT_TRUE(preloading().isEmpty());
}

TEST_F(PreloadingTest, NeighbourThatCannotBePlayedGetsNoEntryAndIsTriedAgain)
{
    numberedFolder("spoiled", 2);
    const QByteArray audio = [&] {
        QFile file(path(2));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    openAndWait(*model, fileUrl(path(1)));

    // The scan has listed 2 as playable; it is spoiled before the list arrives.
    BackgroundWork::pool()->waitForDone();
    TestEnvironment::writeFile(path(2), "spoiled\n");
    drainBackgroundWork();
    ASSERT_EQ(model->folderFiles().size(), 2);
    EXPECT_TRUE(preloaded().isEmpty());
    EXPECT_TRUE(preloading().isEmpty());

    TestEnvironment::writeFile(path(2), audio);
    model->preloadNeighbours();
    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({2}));
}

TEST_F(PreloadingTest, FileFromAnotherFolderKeepsTheOldPlayersUntilItsScanDelivers)
{
    numberedFolder("first-folder", 2);
    const QString oldNeighbour = path(2);
    const QString firstOne = path(1);
    openAndWait(*model, fileUrl(firstOne));

    drainBackgroundWork();
    ASSERT_EQ(preloaded(), QStringList{oldNeighbour});

    numberedFolder("second-folder", 2);
    openAndWait(*model, fileUrl(path(1)));

    EXPECT_EQ(preloaded(), QStringList{oldNeighbour});
    EXPECT_TRUE(preloading().isEmpty());

    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({2}));
}

TEST_F(PreloadingTest, OggVorbisNeighbourIsDecodedInTheBackground)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("ogg-neighbours"));
    m_folder = folder;
    const QString wav = makeTone(folder, "1.wav", 2);
    const QString ogg = QDir(folder).filePath("2.ogg");
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {"-c:a", "libvorbis"}, ogg));
    openAndWait(*model, fileUrl(wav));

    drainBackgroundWork();
    ASSERT_EQ(preloaded(), QStringList{ogg});

    stepAndWait(*model, 1);
    EXPECT_EQ(model->url(), fileUrl(ogg));
    EXPECT_TRUE(model->error().isEmpty());
    EXPECT_NEAR(model->duration(), 2, 0.05);
    EXPECT_TRUE(waitFor([&] { return model->current() > 0.05; }));
}

} // namespace

// With keep position on, the neighbours are prepared at the kept fraction and follow it while
// the file plays on, so that a step lands on it with the prepared player.
TEST_F(PreloadingTest, WithKeepPositionAStepLandsOnTheKeptFractionOfTheNewFile)
{
    const QString folder = TestEnvironment::makeFolder("kept");
    makeTone(folder, "1.wav", 4);
    makeTone(folder, "2.wav", 7);
    m_folder = folder;
    ModelClock time(*model, [this] { return PlayerModelProbe::player(*model); });
    model->setKeepPosition(true);
    openAndWait(*model, fileUrl(path(1)));

    drainBackgroundWork();
    ASSERT_EQ(preloaded(), paths({2}));

    model->seekFraction(0.5);
    time.run(300ms);
    // The seek's fade-out of what played before took the first 5 ms.
    const double heard = 2.3 - static_cast<double>(Fade(44100).frames()) / 44100;
    EXPECT_NEAR(model->current(), heard, 1e-9);
    drainBackgroundWork();
    ASSERT_EQ(preloaded(), paths({2}));
    stepAndWait(*model, 1);
    EXPECT_EQ(model->url(), fileUrl(path(2)));
    EXPECT_FALSE(preloaded().contains(path(2)));
    // The fraction the first file stood at when the step was made.
    EXPECT_NEAR(model->current(), heard / 4 * 7, 1.0 / 44100);
    EXPECT_NEAR(model->duration(), 7, 0.01);
    time.run(50ms);
    EXPECT_NEAR(model->current(), heard / 4 * 7 + 0.05, 1.0 / 44100);
}
