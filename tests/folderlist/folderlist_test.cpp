/*
 * Drives a folder list widget over a real player model and checks what its table shows, what it
 * opens and which urls it hands to a drag or a reveal. Most tests write a fresh folder of four
 * playable files and some decoys, call openAndShow on one of them, then act on the table by mouse,
 * key, accessibility or context menu event. Results are read from the model's url, the jumps kept
 * by nowPlaying and the urls in revealed. Scans, slow opens and selection changes arrive on later
 * turns of the event loop, so tests wait before checking them; where nothing may happen, they wait
 * a fixed time first.
 */
#include "folderlisttestsupport.h"
#include "openandwait.h"

#include "folderlistcontroller.h"

#include "bytecount.h"
#include "fileinfotext.h"
#include "loudness.h"
#include "peaks.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>

#include <sndfile.h>

using namespace FolderListTest;

namespace {

// Differs from secondaryOf only in alpha (255 against 97), so a mix-up of the two, or an alpha
// lost on the way through the model, makes the colour checks fail.
QColor labelOf(const QPalette&)
{
    return QColor(10, 20, 30);
}

QColor secondaryOf(const QPalette&)
{
    return QColor(10, 20, 30, 97);
}

// A folder of mixed formats and files that are no audio or cannot be played.
class MixedFolder : public ListFixture {
protected:
    // The files are written anew for each test, which is why tests may remove, rename or rewrite
    // them.
    void SetUp() override
    {
        folder = TestEnvironment::makeFolder(QStringLiteral("mixed"));
        // The names make the order telling: by plain character codes "B.flac" would come before
        // "a.wav", and "c10.mp3" before "c9.wav". The listing has to ignore case and compare 9 and
        // 10 as numbers.
        a = writeTone(folder, QStringLiteral("a.wav"), 2, 44100);
        b = writeTone(folder, QStringLiteral("B.flac"), 1, 96000,
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        c9 = writeTone(folder, QStringLiteral("c9.wav"), 3, 8000);
        // The mp3's source lies in a folder of its own; next to the others it would be listed as a
        // fifth row.
        const QString source = writeTone(TestEnvironment::makeFolder(QStringLiteral("mp3 source")),
                                         QStringLiteral("source.wav"), 2, 44100);
        c10 = QDir(folder).filePath(QStringLiteral("c10.mp3"));
        // A failure here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(TestEnvironment::ffmpeg(source, {}, c10));
        // From here on come the decoys that must not become rows. The folder sub.wav and the 4000
        // bytes of "x" in broken.wav both carry an audio suffix, so a check of the name alone
        // would let them in.
        writeTone(folder, QStringLiteral(".hidden.wav"));
        TestEnvironment::writeFile(QDir(folder).filePath(QStringLiteral("notes.txt")), "notes");
        TestEnvironment::writeFile(QDir(folder).filePath(QStringLiteral("broken.wav")),
                                   QByteArray(4000, 'x'));
        QDir(folder).mkdir(QStringLiteral("sub.wav"));
    }

    // Full paths, declared in the order of the rows: a is row 0, b row 1, c9 row 2 and c10 row 3.
    QString folder, a, b, c9, c10;
};

TEST_F(MixedFolder, ListsThePlayableFilesInNameOrderWithTheirFacts)
{
    openAndShow(a);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a.wav"), QStringLiteral("B.flac"),
                                    QStringLiteral("c9.wav"), QStringLiteral("c10.mp3")}));
    // Names can be in the table before the file information is, so the last row's size is awaited
    // before the cells are compared.
    ASSERT_TRUE(waitFor([&] { return !cell(3, FolderTableModel::SizeColumn).isEmpty(); }));

    struct Expected {
        QString path, format, length;
    };
    // The format is bits over whole kilohertz: 16 bits at 44100 give "16/44", 24 bits at 96000
    // give "24/96". An mp3 has no bit depth to state, so a dash takes that place.
    const Expected expected[] = {{a, QStringLiteral("16/44"), QStringLiteral("0:02")},
                                 {b, QStringLiteral("24/96"), QStringLiteral("0:01")},
                                 {c9, QStringLiteral("16/8"), QStringLiteral("0:03")},
                                 {c10, QStringLiteral("\u2013/44"), QStringLiteral("0:02")}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, FolderTableModel::FormatColumn), expected[row].format);
        EXPECT_EQ(cell(row, FolderTableModel::LengthColumn), expected[row].length);
        // Taken from the file on disk, as the size of the FLAC and mp3 files depends on their
        // encoders.
        EXPECT_EQ(cell(row, FolderTableModel::SizeColumn),
                  formatByteCount(QFileInfo(expected[row].path).size()));
        // What a screen reader reads is what is shown.
        for (int column = 0; column < FolderTableModel::ColumnCount; ++column)
            EXPECT_EQ(tableModel()->index(row, column).data(Qt::AccessibleTextRole).toString(),
                      cell(row, column));
    }
    EXPECT_EQ(selectedRow(), 0);
}

TEST_F(MixedFolder, NewFileInformationRefreshesOnlyTheInfoCells)
{
    openAndShow(a);
    // Row 2 is c9.wav. The spies are attached only after its first information has arrived, so
    // that this first fill is not counted as a change.
    ASSERT_TRUE(waitFor([&] { return !cell(2, FolderTableModel::LengthColumn).isEmpty(); }));
    QSignalSpy resets(tableModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(tableModel(), &QAbstractItemModel::dataChanged);

    // c9.wav, three seconds long, becomes five: a rescan describes it anew.
    QFile::remove(c9);
    // The name stays the same, so the list of files is equal before and after the scan and only
    // the information differs. That is what lets the table keep its rows and selection without a
    // reset.
    writeTone(folder, QStringLiteral("c9.wav"), 5, 8000);
    model.refreshFolder();
    ASSERT_TRUE(waitFor([&] { return cell(2, FolderTableModel::LengthColumn) == "0:05"; }));
    EXPECT_EQ(resets.count(), 0);
    // Changes of what the cells show; a loudness arriving meanwhile changes tooltips only.
    QList<QList<QVariant>> shown;
    // Each recorded emission holds the arguments of dataChanged: top left index, bottom right
    // index and the list of roles.
    for (const QList<QVariant>& change : changes) {
        if (change.at(2).value<QList<int>>().contains(Qt::DisplayRole))
            shown.append(change);
    }
    // One emission covers the whole block from format to size over rows 0 to 3, although only row
    // 2 has new values. The name column stays outside it.
    ASSERT_EQ(shown.count(), 1);
    const auto topLeft = shown.first().at(0).value<QModelIndex>();
    const auto bottomRight = shown.first().at(1).value<QModelIndex>();
    EXPECT_EQ(topLeft.column(), FolderTableModel::FormatColumn);
    EXPECT_EQ(bottomRight.column(), FolderTableModel::SizeColumn);
    EXPECT_EQ(topLeft.row(), 0);
    EXPECT_EQ(bottomRight.row(), 3);
    EXPECT_EQ(selectedRow(), 0);

    // A new list is one reset.
    QFile::remove(b);
    // With b gone the list of files itself differs, so the rows are replaced: the reset count goes
    // from 0 to 1.
    model.refreshFolder();
    ASSERT_TRUE(waitFor([&] { return rows() == 3; }));
    EXPECT_EQ(resets.count(), 1);
}

TEST_F(MixedFolder, RowTooltipsCarryTheLoudnessOfTheFilesMeasured)
{
    openAndShow(a);
    // The loaded file's loudness comes with its peaks, its neighbour's (B.flac) with its player.
    const auto tip = [&](int row, int column) {
        return tableModel()->index(row, column).data(Qt::ToolTipRole).toString();
    };
    ASSERT_TRUE(waitFor([&] { return tip(0, 1).contains("LUFS") && tip(1, 1).contains("LUFS"); }));
    for (const auto& [row, path] : {std::pair{0, a}, {1, b}}) {
        // Measured here directly from the file, so the tooltip is compared with a value that did
        // not pass through the model.
        const std::optional<Loudness> measured = computePeaksAndLoudness(path, 1).loudness;
        ASSERT_TRUE(measured);
        const QString levels = formatLoudness(*measured);
        // Both figures can be required to be negative because writeTone uses an amplitude of 0.1,
        // which puts the peak near 20 * log10(0.1) = -20 dB.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^-\\d+\\.\\d LUFS, -\\d+\\.\\d dBTP$"))
                        .match(levels)
                        .hasMatch())
            << levels.toStdString();
        // The name cell's tooltip has two lines, the file name and then the levels; the other
        // columns give the levels alone.
        EXPECT_EQ(tip(row, FolderTableModel::NameColumn),
                  QFileInfo(path).fileName() + QLatin1Char('\n') + levels);
        for (int column = 1; column < FolderTableModel::ColumnCount; ++column)
            EXPECT_EQ(tip(row, column), levels) << column;
    }
    // Not measured (no neighbour): the name alone.
    EXPECT_EQ(tip(3, FolderTableModel::NameColumn), QStringLiteral("c10.mp3"));
    // An invalid value, unlike some placeholder text, makes Qt show no tooltip at all.
    EXPECT_FALSE(tableModel()->index(3, 1).data(Qt::ToolTipRole).isValid());
}

TEST(FolderTableModel, CellsOfAFileWithoutInformationAreEmpty)
{
    FolderTableModel table;
    // The "/./" is deliberate: the information below is keyed by "/music/described.wav", and rowOf
    // is asked for that same path, so both find the row only if the table compares standardized
    // paths.
    const QUrl described = QUrl::fromLocalFile(QStringLiteral("/music/./described.wav"));
    const QUrl unknown = QUrl::fromLocalFile(QStringLiteral("/music/unknown.wav"));
    table.setFiles({described, unknown});
    // Filled in by hand, so each cell can be worked out: 24 bits at 48000 give "24/48", 61 seconds
    // give "1:01", and 2500000 bytes give "2.5 MB" in decimal units.
    FileInfo info;
    info.sampleRate = 48000;
    info.bitsPerSample = 24;
    info.length = 61;
    info.size = 2500000;
    info.playable = true;
    table.setInfo({{QStringLiteral("/music/described.wav"), info}});
    EXPECT_EQ(table.index(0, 0).data().toString(), QStringLiteral("described.wav"));
    EXPECT_EQ(table.index(0, 1).data().toString(), QStringLiteral("24/48"));
    EXPECT_EQ(table.index(0, 2).data().toString(), QStringLiteral("1:01"));
    EXPECT_EQ(table.index(0, 3).data().toString(), QStringLiteral("2.5 MB"));
    EXPECT_EQ(table.index(1, 0).data().toString(), QStringLiteral("unknown.wav"));
    for (int column = 1; column < FolderTableModel::ColumnCount; ++column)
        EXPECT_TRUE(table.index(1, column).data().toString().isEmpty()) << column;
    // Stale rows give nothing.
    EXPECT_FALSE(table.index(2, 0).data().isValid());
    // With two files the rows are 0 and 1, so 2 is the first past the end; -1 is what a view's
    // rowAt gives where there is no row.
    EXPECT_FALSE(table.file(2));
    EXPECT_FALSE(table.file(-1));
    // Qt's views start no drag when the model returns null here, so a stale index ends the matter
    // quietly.
    EXPECT_EQ(table.mimeData({table.index(5, 0)}), nullptr);
    EXPECT_EQ(table.rowOf(QStringLiteral("/music/described.wav")), 0);
}

TEST_F(MixedFolder, HasTheLookOfTheFolderList)
{
    openAndShow(a);
    // Set after the list is already shown: the colours asked for below must be the new ones
    // without the list being built again.
    list->setTextColours(&labelOf, &secondaryOf);
    EXPECT_FALSE(table()->horizontalHeader()->isVisible());
    EXPECT_FALSE(table()->verticalHeader()->isVisible());
    EXPECT_FALSE(table()->showGrid());
    EXPECT_EQ(table()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table()->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(table()->rowHeight(0), 24);
    EXPECT_EQ(table()->rowHeight(3), 24);
    EXPECT_EQ(table()->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(table()->accessibleName(), QStringLiteral("folder list"));

    const QModelIndex name = tableModel()->index(0, FolderTableModel::NameColumn);
    EXPECT_EQ(name.data(Qt::FontRole).value<QFont>().pixelSize(), 13);
    // A default palette will do for the comparison, since neither colour function looks at its
    // argument.
    EXPECT_EQ(name.data(Qt::ForegroundRole).value<QColor>(), labelOf(QPalette()));
    // The alignment value carries the vertical flag as well, so the horizontal part is masked out
    // before comparing.
    EXPECT_EQ(name.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
              int(Qt::AlignLeft));
    for (int column = 1; column < FolderTableModel::ColumnCount; ++column) {
        const QModelIndex index = tableModel()->index(0, column);
        const QFont font = index.data(Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.pixelSize(), 12);
        // Digits must all be as wide as 0, or figures set flush right would not line up from row
        // to row.
        const QFontMetricsF metrics(font);
        for (char digit = '1'; digit <= '9'; ++digit)
            EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char(digit)),
                      metrics.horizontalAdvance(QLatin1Char('0')))
                << "digit " << digit;
        EXPECT_EQ(index.data(Qt::ForegroundRole).value<QColor>(), secondaryOf(QPalette()));
        EXPECT_EQ(index.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
                  int(Qt::AlignRight));
    }
}

TEST_F(MixedFolder, FormatColumnHidesBelow460PixelsAndTheNameTakesTheRest)
{
    openAndShow(a);
    struct Case {
        int width;
        bool formatShown;
    };
    // The order of widths crosses the limit downwards, upwards and downwards again, so the column
    // has to come back as well as go; 459 and 460 pin the exact edge.
    for (const Case c : {Case{700, true}, Case{459, false}, Case{460, true}, Case{380, false}}) {
        SCOPED_TRACE(c.width);
        list->resize(c.width, 208);
        EXPECT_EQ(table()->isColumnHidden(FolderTableModel::FormatColumn), !c.formatShown);
        // The name gets what the fixed columns leave, but at least 120. A viewport 460 wide leaves
        // 460 - 188 = 272; one 380 wide, without the format column, leaves 380 - 130 = 250.
        const int fixed = 58 + 72 + (c.formatShown ? 58 : 0);
        EXPECT_EQ(table()->columnWidth(FolderTableModel::NameColumn),
                  std::max(120, table()->viewport()->width() - fixed));
        EXPECT_EQ(table()->columnWidth(FolderTableModel::LengthColumn), 58);
        EXPECT_EQ(table()->columnWidth(FolderTableModel::SizeColumn), 72);
        if (c.formatShown) {
            EXPECT_EQ(table()->columnWidth(FolderTableModel::FormatColumn), 58);
        }
    }
}

TEST_F(MixedFolder, SelectionFollowsTheModelWithoutOpeningAgain)
{
    openAndShow(a);
    // Taken after openAndShow, so the open done there is already in the base count.
    const size_t opens = count(NowPlayingCenter::Jump::Open);
    openAndWait(model, fileUrl(c9));

    ASSERT_TRUE(waitFor([&] { return selectedRow() == 2; }));
    stepAndWait(model, +1);
    ASSERT_TRUE(waitFor([&] { return selectedRow() == 3; }));
    // An open that the selection set by the model would cause comes moments later: a short
    // bounded wait is what shows there is none.
    QTest::qWait(50);
    EXPECT_EQ(model.url(), fileUrl(c10));
    // Two opens are accounted for, the one of c9.wav and the step to c10.mp3. A third would mean
    // that the selection set by the model was taken for the user's choice.
    EXPECT_EQ(count(NowPlayingCenter::Jump::Open), opens + 2);

    // A file that cannot be played unloads: no current file, no selected row.
    openAndWait(model, fileUrl(QDir(folder).filePath(QStringLiteral("broken.wav"))));

    // Unloading clears the selection but not the list: the folder's four files stay.
    ASSERT_TRUE(waitFor([&] { return selectedRow() == -1; }));
    EXPECT_EQ(rows(), 4);
}

TEST_F(MixedFolder, AClickOnAnotherRowOpensItOnceAndOnTheCurrentRowRestarts)
{
    openAndShow(a);
    // Row 1 is the loaded file's neighbour and prepared in advance, so its url is checked with no
    // wait after the click.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(1));
    EXPECT_EQ(model.url(), fileUrl(b));
    EXPECT_EQ(nowPlaying.jumps.back().jump, NowPlayingCenter::Jump::Open);
    // The flag must not outlast the click that set it, or it would carry over to the next one.
    EXPECT_FALSE(list->controller()->clickOpenedFile());

    // Moves away from the start so that a restart can be seen. This seek is itself recorded, hence
    // the count is taken after it.
    model.seek(0.5);
    const size_t seeks = count(NowPlayingCenter::Jump::Seek);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(1));
    EXPECT_EQ(model.url(), fileUrl(b));
    // A restart reaches the recorder as a seek to 0, not as another open. The limit of 0.2 below
    // leaves room for playback to have moved on since.
    EXPECT_EQ(count(NowPlayingCenter::Jump::Seek), seeks + 1);
    EXPECT_EQ(nowPlaying.jumps.back().elapsed, 0.0);
    EXPECT_LT(model.current(), 0.2);

    // Pressed on one row and let go over another: no click, nothing restarts.
    QTest::mousePress(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(1));
    // Qt's views report a click only when press and release hit the same item. Row 1 is already
    // current, so the press alone opens nothing either.
    QTest::mouseRelease(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(3));
    EXPECT_EQ(count(NowPlayingCenter::Jump::Seek), seeks + 1);
}

TEST_F(MixedFolder, AKeyThatMovesTheSelectionOpensTheFile)
{
    openAndShow(a);
    table()->setFocus();
    // End and Home have to go to the last and first row here; in a plain QTableView, without Ctrl,
    // they move along the columns of the current row.
    QTest::keyClick(table(), Qt::Key_End);
    ASSERT_TRUE(openEnded(model));
    EXPECT_EQ(model.url(), fileUrl(c10));
    QTest::keyClick(table(), Qt::Key_Home);
    ASSERT_TRUE(openEnded(model));
    EXPECT_EQ(model.url(), fileUrl(a));
}

TEST_F(MixedFolder, AnAccessibilityClientReadsTheCellsAndSelectingARowOpensIt)
{
    openAndShow(a);
    // Qt owns the interface it returns, so the test does not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(table());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("folder list"));
    QAccessibleTableInterface* grid = accessible->tableInterface();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 4);
    EXPECT_EQ(grid->cellAt(2, 0)->text(QAccessible::Name), QStringLiteral("c9.wav"));
    EXPECT_EQ(grid->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("16/44"));
    EXPECT_EQ(grid->selectedRows(), QList<int>{0});

    // This changes the selection with neither mouse nor key, so it shows that a selection made by
    // other means opens the file too.
    ASSERT_TRUE(grid->selectRow(2));
    ASSERT_TRUE(openEnded(model));
    EXPECT_EQ(model.url(), fileUrl(c9));
    ASSERT_TRUE(waitFor([&] { return grid->selectedRows() == QList<int>{2}; }));
}

TEST_F(MixedFolder, ADoubleClickRevealsTheRowAndOnNoRowTheSelectedOne)
{
    openAndShow(a);
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(2));
    // Exactly one: the two presses of a double click must not reveal the file twice.
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed.first(), fileUrl(c9));
    // The double click's first click opened the row; the second neither opened nor restarted.
    ASSERT_TRUE(openEnded(model));
    EXPECT_EQ(model.url(), fileUrl(c9));

    revealed.clear();
    // Four rows of 24 pixels end at 96, well above the bottom of a list 208 high. The assertion
    // makes sure that the point really hits no row.
    const QPoint belowTheRows(40, table()->viewport()->height() - 4);
    ASSERT_EQ(table()->rowAt(belowTheRows.y()), -1);
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, belowTheRows);
    // Row 2, opened by the double click before, is still the selected one.
    EXPECT_EQ(revealed, QList<QUrl>{fileUrl(c9)});
}

TEST_F(MixedFolder, TheContextMenuRevealsTheRowUnderThePointer)
{
    openAndShow(a);
    QAction* item = list->controller()->revealAction();
    EXPECT_EQ(item->text(), QStringLiteral("show in file manager"));
    EXPECT_EQ(list->controller()->contextMenu()->actions(), QList<QAction*>{item});

    const QPoint at = rowCentre(3);
    // Built by hand so that the reason can be chosen: Mouse here, Keyboard further down.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table()->viewport(), &event);
    // The menu has to open without a blocking loop of its own, or sendEvent would not return and
    // the test could not trigger the item.
    ASSERT_TRUE(waitFor([&] { return list->controller()->contextMenu()->isVisible(); }));
    item->trigger();
    list->controller()->contextMenu()->hide();
    EXPECT_EQ(revealed, QList<QUrl>{fileUrl(c10)});
    // Opening the menu selects nothing and opens nothing.
    EXPECT_EQ(model.url(), fileUrl(a));

    // From the keyboard there is no row under the pointer: the selected row's file.
    revealed.clear();
    const QPoint corner(5, 5);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, corner,
                          table()->viewport()->mapToGlobal(corner));
    QApplication::sendEvent(table()->viewport(), &key);
    item->trigger();
    list->controller()->contextMenu()->hide();
    EXPECT_EQ(revealed, QList<QUrl>{fileUrl(a)});
}

TEST_F(MixedFolder, ShowingTheFolderGivesTheTableKeyboardFocus)
{
    model.setShowFolder(true);
    openAndShow(a);
    window->activateWindow();
    // QApplication::focusWidget is null while no window of the application is active, so
    // activation comes before the focus checks.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == table(); }));
    // Whatever the activation of the window and the list's first values still had queued.
    QTest::qWait(50);

    // Owned by the window, which deletes it in TearDown.
    auto* other = new QWidget(window.get());
    other->setFocusPolicy(Qt::StrongFocus);
    other->show();
    other->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), other);
    model.setShowFolder(false);

    // That hiding the list takes no focus shows only after a while.
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), other);
    // Showing the folder again takes the focus even from a widget that holds it, unlike hiding,
    // which leaves it alone.
    model.setShowFolder(true);
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == table(); }));
}

// The drag loop is driven here: the destination's answer is what the test returns.
class Drag : public MixedFolder {
protected:
    // Drags the row as a user would; the loop gets the drag and answers with action after
    // running what.
    void dragRow(int row, Qt::DropAction action, const std::function<void()>& what = {})
    {
        // The loop is kept by the table after dragRow has returned, so action and what are
        // captured by value; the members are reached through this, which outlives the table.
        table()->setDragLoop([&, action, what](QDrag& drag, Qt::DropActions actions) {
            // Copied out while the drag is still alive, since the tests look at the urls and
            // formats after the loop has ended.
            dragged = drag.mimeData()->urls();
            draggedTypes = drag.mimeData()->formats();
            offered = actions;
            if (what)
                what();
            return action;
        });
        // The loop runs while the moves are being sent, so the members below are filled by the
        // time this returns.
        pressAndDrag(table()->viewport(), rowCentre(row));
    }

    QList<QUrl> dragged;
    QStringList draggedTypes;
    Qt::DropActions offered;
};

TEST_F(Drag, CarriesTheRowsFileAndAMoveDropsTheRowHalfASecondLater)
{
    openAndShow(a);
    const QString elsewhere = TestEnvironment::makeFolder(QStringLiteral("moved here"));
    QElapsedTimer sinceDrop;
    // The current file's row: pressing it opens nothing, so no scan runs but the drag's.
    dragRow(0, Qt::MoveAction, [&] {
        // What a file manager does with a move.
        ASSERT_TRUE(QFile::rename(a, QDir(elsewhere).filePath(QStringLiteral("a.wav"))));
        // Started before the loop gives its answer, so the measured time includes the whole delay,
        // and a slow machine can only make it longer.
        sinceDrop.start();
    });
    EXPECT_EQ(dragged, QList<QUrl>{fileUrl(a)});
    EXPECT_TRUE(draggedTypes.contains(QStringLiteral("text/uri-list")));
    // All three actions are offered, which leaves the choice to the destination.
    EXPECT_EQ(offered, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);

    // The longer limit leaves time for both the delay and the scan that follows it.
    ASSERT_TRUE(waitFor([&] { return rows() == 3; }, 5000));
    EXPECT_GE(sinceDrop.elapsed(), 500);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("B.flac"), QStringLiteral("c9.wav"),
                                    QStringLiteral("c10.mp3")}));
}

TEST_F(Drag, ACancelledDragRefreshesNothing)
{
    openAndShow(a);
    const QString elsewhere = TestEnvironment::makeFolder(QStringLiteral("not moved here"));
    // The file really goes, yet the answer is IgnoreAction, so the table decides by the answer
    // alone whether to refresh.
    dragRow(0, Qt::IgnoreAction, [&] {
        // Changed behind the list's back: only a refresh would show it.
        ASSERT_TRUE(QFile::rename(a, QDir(elsewhere).filePath(QStringLiteral("a.wav"))));
    });
    EXPECT_EQ(dragged, QList<QUrl>{fileUrl(a)});
    // Well past the refresh a taken drag would cause (refreshAfterDragMilliseconds): none comes.
    QTest::qWait(2 * FolderListController::refreshAfterDragMilliseconds + 200);
    EXPECT_EQ(rows(), 4);
    // The row still names a file that is no longer in the folder, which only a list that was not
    // scanned again can show.
    EXPECT_EQ(cell(0, FolderTableModel::NameColumn), QStringLiteral("a.wav"));
}

} // namespace
