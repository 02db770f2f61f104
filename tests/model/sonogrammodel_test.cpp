/*
 * Opens a short tone in a PlayerModel and checks when its spectrogram is computed, taken from the
 * shared disk cache, published or asked for again. The fixture makes a new folder for each test,
 * and the cache file is found through the path of the tone in it. The tests open and pause the
 * file, then wait for a complete spectrogram. Where a test checks that something did not happen,
 * or touches the cache file itself, it drains the background work first.
 */
#include "playermodel.h"
#include "sonogramcache.h"
#include "standardizedurl.h"

#include "modelprobe.h"
#include "modeltestsupport.h"
#include "openandwait.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class SonogramModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetSettings();
        static int count = 0;
        const QString folder =
            TestEnvironment::makeFolder(QStringLiteral("spectrogram-model-%1").arg(++count));
        path = makeTone(folder, QStringLiteral("tone.wav"), 3);
        url = QUrl::fromLocalFile(path);
    }

    // The models are locals of the tests and gone by now; what they left running must not reach
    // into the next test.
    void TearDown() override { drainBackgroundWork(); }

    // Without a width, any complete spectrogram will do. A test that asks for a wider one passes
    // the width, as the complete one already shown would end the wait at once.
    bool waitForComplete(const PlayerModel& model, int columns = 0)
    {
        return waitFor([&] {
            return model.spectrogram().isComplete() && model.spectrogram().columns >= columns;
        });
    }

    QString cacheFile() const { return SonogramCache::shared().fileFor(standardizedPath(url)); }

    QString path;
    QUrl url;
};

} // namespace

TEST_F(SonogramModelTest, ShownAtTheOpenItComesWithThePeaksAndIsStored)
{
    PlayerModel model;
    model.setShowSpectrogram(true);
    openAndWait(model, url);
    model.pause();
    ASSERT_TRUE(waitForComplete(model));
    EXPECT_FALSE(model.peaks().isEmpty());
    EXPECT_EQ(model.spectrogram().columns, model.spectrogramColumns());
    // Looked for without another wait: the file has to be stored by the time the complete
    // spectrogram is shown.
    EXPECT_TRUE(QFileInfo::exists(cacheFile()));
}

TEST_F(SonogramModelTest, HiddenAtTheOpenItIsMadeWhenItIsFirstShown)
{
    PlayerModel model;
    openAndWait(model, url);
    model.pause();
    ASSERT_TRUE(waitFor([&] { return !model.peaks().isEmpty(); }));
    // A spectrogram made by mistake while hidden would have arrived by the end of this, so the two
    // checks below mean something.
    drainBackgroundWork();
    EXPECT_TRUE(model.spectrogram().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cacheFile()));
    QSignalSpy changes(&model, &PlayerModel::showSpectrogramChanged);
    model.setShowSpectrogram(true);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_TRUE(model.spectrogramVisible());
    ASSERT_TRUE(waitForComplete(model));
    // Hidden and shown again: nothing new to make.
    QSignalSpy spectrograms(&model, &PlayerModel::spectrogramChanged);
    model.setShowSpectrogram(false);
    model.setShowSpectrogram(true);
    drainBackgroundWork();
    EXPECT_EQ(spectrograms.size(), 0);
    // Another file opened empties it until its own arrives.
    QSignalSpy published(&model, &PlayerModel::spectrogramChanged);
    openAndWait(model, QUrl::fromLocalFile(makeTone(QFileInfo(path).absolutePath(), "b.wav", 2)));
    ASSERT_FALSE(published.isEmpty());
    EXPECT_TRUE(published.first().first().value<Sonogram>().isEmpty());
    EXPECT_TRUE(waitForComplete(model));
}

TEST_F(SonogramModelTest, AFileAnalysedBeforeIsReadFromTheCache)
{
    {
        // This model ends with the block, so the second one cannot get the spectrogram from it,
        // only from the disk.
        PlayerModel model;
        model.setShowSpectrogram(true);
        openAndWait(model, url);
        model.pause();
        ASSERT_TRUE(waitForComplete(model));
    }
    drainBackgroundWork();
    // What the cache holds, marked: the next open shows the mark, not a new analysis.
    QFile file(cacheFile());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The levels are the last 1024 * rows bytes of the file. Only they are overwritten, with as
    // many bytes, so the header and the size still fit.
    const qsizetype levels = qsizetype(1024) * Sonogram::rows;
    ASSERT_GT(bytes.size(), levels);
    bytes.replace(bytes.size() - levels, levels, QByteArray(levels, char(7)));
    // Reading left the position at the end, where the write would append.
    file.seek(0);
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    PlayerModel model;
    openAndWait(model, url);
    model.pause();
    model.setShowSpectrogram(true);
    ASSERT_TRUE(waitForComplete(model));
    EXPECT_EQ(model.spectrogram().levels, QByteArray(levels, char(7)));
}

TEST_F(SonogramModelTest, ABrokenCacheFileIsAnalysedAgainAndReplaced)
{
    QDir().mkpath(SonogramCache::shared().folder());
    ASSERT_TRUE(TestEnvironment::writeFile(cacheFile(), QByteArray(5000, 'x')));
    PlayerModel model;
    model.setShowSpectrogram(true);
    openAndWait(model, url);
    model.pause();
    ASSERT_TRUE(waitForComplete(model));
    // The file was filled with 'x', which is 120, so a level of 255 can only come from a new
    // analysis.
    EXPECT_TRUE(model.spectrogram().levels.contains(char(255)));
    drainBackgroundWork();
    EXPECT_TRUE(SonogramCache::shared().find(standardizedPath(url), path, 1));
}

TEST_F(SonogramModelTest, AWiderViewAsksAgainOnceItRests)
{
    PlayerModel model;
    model.setShowSpectrogram(true);
    openAndWait(model, url);
    model.pause();
    ASSERT_TRUE(waitForComplete(model));
    ASSERT_EQ(model.spectrogram().columns, 1024);
    model.setSpectrogramColumns(1536);
    // Both widths are set before the event loop turns. The wait below passes over a result of 1536
    // columns.
    model.setSpectrogramColumns(2048);
    ASSERT_TRUE(waitForComplete(model, 2048));
    EXPECT_EQ(model.spectrogram().columns, 2048);
    // Narrower is drawn from what there is.
    model.setSpectrogramColumns(512);
    EXPECT_FALSE(PlayerModelProbe::spectrogramPending(model));
    model.setSpectrogramColumns(3072);
    // 3072 is more than the 2048 there are, so a request is pending at once; 512 was not.
    EXPECT_TRUE(PlayerModelProbe::spectrogramPending(model));
}
