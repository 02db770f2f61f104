/*
 * Checks which neighbouring files are prepared, handed out once, kept or dropped as the current
 * place changes. The fixture supplies that place through a callback, and changing it does nothing
 * until the preloader asks again. Tests compare the keys still in preparation with those ready,
 * draining background work in between so that finished players are delivered.
 */
#include "neighbourpreloader.h"

#include "audioplayer.h"

#include "modelprobe.h"
#include "modeltestsupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A preloader whose place the test sets by hand, over a folder of 1.wav ... n.wav.
class NeighbourPreloaderTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so no job or delivery is left pending when
    // the preloader and the place it reads go away.
    void TearDown() override { drainBackgroundWork(); }

    void numberedFolder(const QString& name, int n)
    {
        m_folder = TestEnvironment::makeFolder(name);
        files.clear();
        for (int i = 1; i <= n; ++i)
            files.append(fileUrl(makeTone(m_folder, QStringLiteral("%1.wav").arg(i), 2)));
    }
    QString path(int i) const { return numberedPath(m_folder, i); }
    // Must be given in ascending order, since the results compared with it are sorted as text;
    // that matches number order only up to 9, as 10.wav sorts before 2.wav.
    QStringList paths(std::initializer_list<int> numbers) const
    {
        return numberedPaths(m_folder, numbers);
    }
    void standAt(int i) { place = {fileUrl(path(i)), FileList(files)}; }
    QStringList preloaded() const
    {
        QStringList keys = PlayerModelProbe::preloaded(preloader);
        keys.sort();
        return keys;
    }
    QStringList preloading() const
    {
        QStringList keys = PlayerModelProbe::preloading(preloader);
        keys.sort();
        return keys;
    }

    QList<QUrl> files;
    NeighbourPreloader::Place place;
    // Declared after place, so the callback's source is constructed before the preloader and
    // destroyed after it.
    NeighbourPreloader preloader{[this] { return place; }};
    QString m_folder;
};

TEST_F(NeighbourPreloaderTest, PreparesBothNeighboursAndHandsEachOutOnce)
{
    numberedFolder(QStringLiteral("preloader-four"), 4);
    standAt(2);
    preloader.preloadNeighbours();
    EXPECT_EQ(preloading(), paths({1, 3}));
    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({1, 3}));
    EXPECT_TRUE(preloading().isEmpty());

    std::unique_ptr<AudioPlayer> taken = preloader.take(path(3));
    ASSERT_TRUE(taken);
    EXPECT_NEAR(taken->duration(), 2, 0.01);
    // The first take moved ownership to the caller, so the same key has nothing left to give.
    EXPECT_FALSE(preloader.take(path(3)));
    EXPECT_EQ(preloaded(), paths({1}));

    // On to 4: 1 is evicted, 3 is prepared again, and there is nothing after 4.
    standAt(4);
    preloader.preloadNeighbours();
    EXPECT_TRUE(preloaded().isEmpty());
    EXPECT_EQ(preloading(), paths({3}));
    drainBackgroundWork();
    EXPECT_EQ(preloaded(), paths({3}));

    // A file that is not in the list changes nothing.
    place.url = fileUrl(QDir(m_folder).filePath(QStringLiteral("elsewhere.wav")));
    preloader.preloadNeighbours();
    EXPECT_EQ(preloaded(), paths({3}));
    EXPECT_TRUE(preloading().isEmpty());
}

TEST_F(NeighbourPreloaderTest, PlayerWhoseFileIsNoLongerANeighbourWhenItArrivesIsDropped)
{
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"moved on", [this] { standAt(5); }},
        {"nothing loaded", [this] { place = {}; }},
        {"another list",
         [this] {
             // The current file stays 1, but 3 now follows it directly, so the 2 being prepared is
             // no neighbour any more.
             place.files = {place.url, fileUrl(path(3))};
         }},
    };
    numberedFolder(QStringLiteral("preloader-five"), 5);
    for (const auto& c : cases) {
        // Undoes the previous case's change, restoring both the url and the full list.
        standAt(1);
        {
            // The gate holds the pool's only thread, so the job for 2 cannot run until the place
            // has changed.
            PoolGates gates;
            const int gate = gates.queue();
            preloader.preloadNeighbours();
            ASSERT_EQ(preloading(), paths({2})) << c.name;
            c.change();
            gates.open(gate);
        }
        // Opening the gate only lets the job finish; its delivery still needs the event loop,
        // which this runs.
        drainBackgroundWork();
        EXPECT_TRUE(preloaded().isEmpty()) << c.name;
        EXPECT_TRUE(preloading().isEmpty()) << c.name;
    }
}

} // namespace
