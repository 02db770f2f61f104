/*
 * Runs a FolderWatch over folders of generated tones and checks what it signals and what it holds
 * afterwards. Each test asks for a scan with refresh() and then drains the background work before
 * it looks at any result. The fixture's three spies count signals from the same watch, so the
 * tests can tell a scan that was delivered from one that changed the file infos or the list.
 */
#include "folderwatch.h"

#include "modelprobe.h"
#include "modeltestsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace {

class FolderWatchTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so background work still pending finishes while the
    // watch and its spies exist.
    void TearDown() override { drainBackgroundWork(); }

    // Declared before the spies, which take its address as they are constructed.
    FolderWatch watch;
    QSignalSpy infos{&watch, &FolderWatch::fileInfoChanged};
    QSignalSpy files{&watch, &FolderWatch::folderFilesChanged};
    QSignalSpy delivered{&watch, &FolderWatch::scanDelivered};
};

TEST_F(FolderWatchTest, SignalsEveryAppliedScanAndAssignsOnlyWhatChanged)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("watch-changes"));
    const QString first = makeTone(folder, QStringLiteral("1.wav"), 0.5);
    const QString second = makeTone(folder, QStringLiteral("2.wav"), 0.5);
    const struct {
        const char* name;
        std::function<void()> change;
        // Both counts are running totals: the spies are not cleared between steps.
        qsizetype infos;
        qsizetype files;
    } steps[] = {
        {"first scan", [] {}, 1, 1},
        {"nothing changed", [] {}, 1, 1},
        {"a file added", [&] { makeTone(folder, QStringLiteral("3.wav"), 0.5); }, 2, 2},
        {"a file made longer", [&] { makeTone(folder, QStringLiteral("2.wav"), 1.5); }, 3, 2},
    };
    for (qsizetype i = 0; i < qsizetype(std::size(steps)); ++i) {
        steps[i].change();
        watch.refresh(fileUrl(first));
        drainBackgroundWork();
        EXPECT_EQ(infos.size(), steps[i].infos) << steps[i].name;
        EXPECT_EQ(files.size(), steps[i].files) << steps[i].name;
        // Grows by one on each pass, even where the other totals stand still: after the second
        // step it is 2 while they remain 1.
        EXPECT_EQ(delivered.size(), i + 1) << steps[i].name;
    }
    EXPECT_EQ(names(watch.folderFiles()), (QStringList{"1.wav", "2.wav", "3.wav"}));
    // A missing length reads as 0, which is outside the tolerance and fails.
    EXPECT_NEAR(watch.fileInfo()[second].length.value_or(0), 1.5, 0.01);
}

// A folder read for the first time shows every name at once, before a file has been described,
// and then the facts as they are read; a file found unplayable leaves the list at the end.
TEST_F(FolderWatchTest, TheFirstScanListsTheNamesBeforeTheFacts)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("watch-first"));
    for (int i = 1; i <= 40; ++i)
        makeTone(folder, QStringLiteral("%1.wav").arg(i), 0.1);
    ASSERT_TRUE(TestEnvironment::writeFile(folder + QStringLiteral("/20b.wav"), "no audio\n"));
    std::vector<std::pair<qsizetype, qsizetype>> shown; // the list's size, the facts known then
    QObject::connect(&watch, &FolderWatch::folderFilesChanged, [&](const QList<QUrl>& urls) {
        shown.emplace_back(urls.size(), watch.fileInfo().size());
    });
    watch.refresh(fileUrl(folder + QStringLiteral("/1.wav")));
    drainBackgroundWork();
    ASSERT_EQ(shown.size(), 2u);
    // The 40 tones and 20b.wav make 41 names, with no facts yet.
    EXPECT_EQ(shown[0], std::make_pair(qsizetype(41), qsizetype(0))) << "names first";
    EXPECT_EQ(shown[1], std::make_pair(qsizetype(40), qsizetype(40)));
    EXPECT_FALSE(names(watch.folderFiles()).contains(QStringLiteral("20b.wav")));
    // The list was signalled twice, yet the scan counts as delivered once.
    EXPECT_EQ(delivered.size(), 1);
}

TEST_F(FolderWatchTest, OnlyTheNewestScanIsApplied)
{
    const QString a = makeTone(TestEnvironment::makeFolder("watch-a"), "a.wav", 0.5);
    const QString b = makeTone(TestEnvironment::makeFolder("watch-b"), "b.wav", 0.5);
    {
        PoolGates gates;
        const int gate = gates.queue();
        watch.refresh(fileUrl(a));
        watch.refresh(fileUrl(b));
        // Opened only once both refreshes have been requested.
        gates.open(gate);
    }
    drainBackgroundWork();
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(files.size(), 1);
    EXPECT_EQ(names(watch.folderFiles()), QStringList{"b.wav"});
    // The superseded scan must leave no entry for a.wav behind either.
    EXPECT_EQ(PlayerModelProbe::infoCache(watch).keys(), QStringList{b});
}

} // namespace
