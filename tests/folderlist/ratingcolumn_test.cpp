/*
 * Shows a folder list over three real tone files and checks what its table paints, hides and
 * announces as ratings and files change. The fixture loads a take, the tests act through the
 * player model, and waiting helpers let the table catch up before its columns, rows or pixels are
 * read. Two plain tests need no window: one feeds file lists straight to the table model and
 * counts its signals, the other checks the star widths.
 */
#include "folderlisttestsupport.h"

#include "folderlistcontroller.h"
#include "folderrowdelegate.h"
#include "ratingstars.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QImage>
#include <QSignalSpy>

using namespace FolderListTest;

namespace {

// Three takes, the middle one loaded.
class TakesFolder : public ListFixture {
protected:
    void SetUp() override
    {
        // Deletes whatever trash XDG_DATA_HOME names, so the variable has to point into a test
        // directory before this runs. Files trashed by an earlier test are then out of the way.
        QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash")).removeRecursively();
        folder = TestEnvironment::makeFolder(QStringLiteral("takes"));
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            paths.append(writeTone(folder, QString::fromLatin1(name)));
    }
    // Pixels of the cell that stand out from its ground (its corner's colour).
    int inkIn(int row, int column)
    {
        // visualRect answers in viewport coordinates, so the grab has to come from the viewport
        // and not from the table.
        const QRect cell = table()->visualRect(tableModel()->index(row, column));
        const QImage image = table()->viewport()->grab(cell).toImage();
        const QColor ground = image.pixelColor(0, 0);
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor at = image.pixelColor(x, y);
                // Lightness runs from 0 to 255. A pixel within 40 of the ground is not counted, so
                // faint shading does not pass for a star.
                ink += std::abs(at.lightness() - ground.lightness()) > 40 ? 1 : 0;
            }
        }
        return ink;
    }

    QString folder;
    QStringList paths;
};

TEST_F(TakesFolder, RatingsShowAsStarsFrom520PixelsWhileAFileOfTheListIsRated)
{
    // 560 pixels is wide enough for the column, yet it starts hidden: without a rated file, width
    // alone does not show it.
    openAndShow(paths[1], QSize(560, 208));
    EXPECT_TRUE(table()->isColumnHidden(FolderTableModel::RatingColumn));

    model.rate(4);
    ASSERT_TRUE(waitFor([&] { return !table()->isColumnHidden(FolderTableModel::RatingColumn); }));
    EXPECT_EQ(cell(1, FolderTableModel::RatingColumn), QStringLiteral("4 stars"));
    EXPECT_TRUE(cell(0, FolderTableModel::RatingColumn).isEmpty());
    EXPECT_EQ(table()->columnWidth(FolderTableModel::RatingColumn), 64);
    // The name column gets what the fixed columns leave, 252 pixels less than the viewport, but at
    // least 120. A 560-pixel viewport would give it 308.
    EXPECT_EQ(table()->columnWidth(FolderTableModel::NameColumn),
              std::max(120, table()->viewport()->width() - 58 - 58 - 72 - 64));
    // Drawn as stars: four of them, and nothing in an unrated row.
    EXPECT_GT(inkIn(1, FolderTableModel::RatingColumn), 4 * 20);
    // Zero also means that the unrated cell is one even colour, without a placeholder or a grid
    // line.
    EXPECT_EQ(inkIn(0, FolderTableModel::RatingColumn), 0);

    // The rating is still set here, so only the width can hide the column: 519 is one pixel short
    // of the limit, 380 far below it.
    for (const int width : {519, 380}) {
        list->resize(width, 208);
        EXPECT_TRUE(table()->isColumnHidden(FolderTableModel::RatingColumn)) << width;
    }
    // The limit itself counts as wide enough.
    list->resize(520, 208);
    EXPECT_FALSE(table()->isColumnHidden(FolderTableModel::RatingColumn));

    // At 520 pixels the width still allows the column; it goes because the only rating has been
    // cleared.
    model.rate(0);
    ASSERT_TRUE(waitFor([&] { return table()->isColumnHidden(FolderTableModel::RatingColumn); }));
}

// Read in-process through Qt's accessibility interface, which its AT-SPI bridge serves.
TEST_F(TakesFolder, AScreenReaderReadsTheRatingInWords)
{
    openAndShow(paths[1]);
    model.rate(3);
    ASSERT_TRUE(waitFor([&] { return cell(1, FolderTableModel::RatingColumn) == "3 stars"; }));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(table());
    ASSERT_NE(accessible, nullptr);
    QAccessibleTableInterface* grid = accessible->tableInterface();
    ASSERT_NE(grid, nullptr);
    // The cell is painted as stars, so its accessible name has to come from the model's text.
    EXPECT_EQ(grid->cellAt(1, FolderTableModel::RatingColumn)->text(QAccessible::Name),
              QStringLiteral("3 stars"));
}

TEST_F(TakesFolder, ATrashedFileLeavesItsRowAndComesBackWithoutAReset)
{
    openAndShow(paths[1]);
    // The spies start after the folder is listed, so the first filling of the table is not
    // counted.
    QSignalSpy resets(tableModel(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(tableModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(tableModel(), &QAbstractItemModel::rowsInserted);

    model.moveToTrash();
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"a.wav", "c.wav"}; }));
    // Row 1 was b.wav and is c.wav once the row is gone: the selection keeps its number while the
    // loaded file changes.
    ASSERT_TRUE(waitFor([&] { return selectedRow() == 1; }));
    EXPECT_EQ(model.url(), fileUrl(paths[2]));
    ASSERT_EQ(removed.size(), 1);
    // Argument 1 of rowsRemoved is the first removed row; argument 0 is the parent index.
    EXPECT_EQ(removed.first().at(1).toInt(), 1);

    // Records each URL change from before the undo on, so a passing open of another file shows
    // even if b.wav is loaded in the end.
    QStringList opened;
    QObject::connect(&model, &PlayerModel::urlChanged,
                     [&](const QUrl& url) { opened.append(url.fileName()); });
    model.undoMoveToTrash();
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"a.wav", "b.wav", "c.wav"}; }));
    ASSERT_TRUE(waitFor([&] { return selectedRow() == 1; }));
    // The row coming back moves the selection with the rows; that opens nothing else.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, QStringList{"b.wav"});
    EXPECT_EQ(model.url(), fileUrl(paths[1]));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.first().at(1).toInt(), 1);
    // A reset would have made the view drop its selection, which the single row signals avoid.
    EXPECT_EQ(resets.size(), 0);
}

TEST(FolderTableModel, AListWithOneFileMoreOrLessChangesOneRowAndAnyOtherResets)
{
    const auto urls = [](std::initializer_list<const char*> names) {
        QList<QUrl> list;
        for (const char* name : names)
            list.append(QUrl::fromLocalFile(QStringLiteral("/music/") + QLatin1String(name)));
        return list;
    };
    // The counts are of signals, not of rows; in each case exactly one of the three is 1.
    struct Case {
        const char* name;
        QList<QUrl> to;
        int resets, removed, inserted;
    };
    // All start from a, b, c, d. Length alone does not decide: a, c, x is one file shorter, as
    // after a removal, but b and d are gone and x is new, so it resets. The renamed case keeps
    // four files and still resets.
    const Case cases[] = {
        {"first gone", urls({"b", "c", "d"}), 0, 1, 0},
        {"middle gone", urls({"a", "c", "d"}), 0, 1, 0},
        {"last gone", urls({"a", "b", "c"}), 0, 1, 0},
        {"one new", urls({"a", "b", "b2", "c", "d"}), 0, 0, 1},
        {"one new at the end", urls({"a", "b", "c", "d", "e"}), 0, 0, 1},
        {"one gone, one new", urls({"a", "c", "x"}), 1, 0, 0},
        {"two gone", urls({"a", "d"}), 1, 0, 0},
        {"renamed", urls({"a", "b", "x", "d"}), 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderTableModel table;
        table.setFiles(urls({"a", "b", "c", "d"}));
        // Set before the list changes, so the checks below show whether the rating stays with its
        // path when the row moves.
        table.setRatings({{QStringLiteral("/music/c"), 8}});
        QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
        table.setFiles(c.to);
        EXPECT_EQ(resets.size(), c.resets);
        EXPECT_EQ(removed.size(), c.removed);
        EXPECT_EQ(inserted.size(), c.inserted);
        // Has to stop the test on a mismatch, because the loop below indexes the expected list by
        // the table's rows.
        ASSERT_EQ(table.rowCount(), c.to.size());
        for (int row = 0; row < table.rowCount(); ++row) {
            EXPECT_EQ(table.file(row), c.to[row]);
            // Rows after the change must be found at their new place: with a gone, c moves from
            // row 2 to row 1.
            EXPECT_EQ(table.rowOf(standardizedPath(c.to[row])), row);
            // Where c is missing from the new list, as in the renamed case, no row may inherit its
            // 8.
            EXPECT_EQ(table.rating(row), c.to[row].fileName() == QLatin1String("c") ? 8 : 0);
        }
    }
}

TEST(RatingStars, TakeTheWidthOfTheStarsGiven)
{
    // The argument counts half stars, and a half takes a whole star's room: 7 is three and a half,
    // so four stars and three gaps.
    EXPECT_EQ(RatingStars::width(0), 0);
    EXPECT_EQ(RatingStars::width(2), RatingStars::starSize);
    EXPECT_EQ(RatingStars::width(7), 4 * RatingStars::starSize + 3 * RatingStars::gap);
    EXPECT_EQ(RatingStars::width(10), 5 * RatingStars::starSize + 4 * RatingStars::gap);
    // The widest fits the column inside its padding, the row's last column's.
    EXPECT_LE(RatingStars::width(10) + FolderRowDelegate::innerPadding +
                  FolderRowDelegate::endPadding,
              FolderTable::ratingWidth);
}

} // namespace
