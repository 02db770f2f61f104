#include "folderlisttestsupport.h"

#include "folderrowdelegate.h"
#include "thinscrollbar.h"

#include <QImage>
#include <QScrollBar>

using namespace FolderListTest;

namespace {

QColor bandOf(const QPalette&)
{
    return QColor(200, 40, 40, 60);
}

QColor handleOf(const QPalette&)
{
    return QColor(20, 20, 200);
}

QColor labelOf(const QPalette&)
{
    return QColor(0, 0, 0);
}

QImage paintedAlone(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Twenty files: more than the list shows.
class LongFolder : public ListFixture {
protected:
    void SetUp() override
    {
        folder = TestEnvironment::makeFolder(QStringLiteral("long"));
        for (int i = 0; i < 20; ++i)
            files.append(writeTone(
                folder, QStringLiteral("take %1.wav").arg(i, 2, 10, QLatin1Char('0')), 0.2));
    }

    void showWithColours(const QString& file, QSize size = QSize(560, 208))
    {
        openAndShow(file, size);
        list->setTextColours(&labelOf, &labelOf);
        list->setSelectionColours(&bandOf, &handleOf);
    }

    // Painted over nothing, as over the window's backdrop.
    QImage picture() const { return paintedAlone(*table()); }

    QString folder;
    QStringList files;
};

// The first column of the row that holds ink (a pixel of some opacity), or -1.
int firstInk(const QImage& image, int top, int bottom, QColor ignore = QColor())
{
    for (int x = 0; x < image.width(); ++x) {
        for (int y = top; y < bottom; ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 0 && pixel != ignore)
                return x;
        }
    }
    return -1;
}

TEST_F(LongFolder, NamesStartWhereTheWaveformDoesAndTheFiguresEndAsFarFromTheRight)
{
    showWithColours(files[1]);
    const QImage image = picture();
    // Row 0 is not selected: its only ink is its text.
    const int first = firstInk(image, 4, 20);
    EXPECT_GE(first, 20);
    EXPECT_LE(first, 22);
    int last = -1;
    for (int x = image.width() - 1; x >= 0 && last < 0; --x) {
        for (int y = 4; y < 20; ++y) {
            if (image.pixelColor(x, y).alpha() > 0) {
                last = x;
                break;
            }
        }
    }
    EXPECT_LE(last, image.width() - 20);
    EXPECT_GE(last, image.width() - 23);
    EXPECT_EQ(FolderTable::sideInset + FolderRowDelegate::endPadding, 20);
}

TEST_F(LongFolder, TheSelectedRowIsABandInTheSelectionColourOverTheWholeRow)
{
    showWithColours(files[0]);
    ASSERT_EQ(selectedRow(), 0);
    const QRect band = table()->selectionBand();
    EXPECT_EQ(band.height(), FolderTable::fixedRowHeight);
    EXPECT_EQ(band.width(), table()->viewport()->width());
    const QImage image = picture();
    // Between the name and the figures, where there is no text: the band alone, in its colour,
    // not the style's highlight.
    const QPoint gap =
        table()->viewport()->mapTo(table(), QPoint(band.center().x(), band.top() + 2));
    const QColor painted = image.pixelColor(gap);
    EXPECT_EQ(painted.red(), 200);
    EXPECT_NEAR(painted.alpha(), 60, 2);
    // Rounded: the band's corner pixel is fainter than its middle.
    const QPoint corner = table()->viewport()->mapTo(table(), band.topLeft());
    EXPECT_LT(image.pixelColor(corner).alpha(), painted.alpha());
    // The unselected row next to it has no ground.
    const QPoint below = gap + QPoint(0, FolderTable::fixedRowHeight);
    EXPECT_EQ(image.pixelColor(below).alpha(), 0);
}

TEST_F(LongFolder, ATranslucentScrollBarShowsWhileTheListScrollsAndGoesAfter)
{
    showWithColours(files[0]);
    EXPECT_EQ(table()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    ThinScrollBar* bar = table()->thinScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isShowing());
    EXPECT_EQ(bar->handleRect().width(), ThinScrollBar::thickness);
    // In the right inset, not over the figures.
    EXPECT_GE(bar->geometry().left(), table()->width() - FolderTable::sideInset);

    table()->verticalScrollBar()->setValue(48);
    EXPECT_TRUE(bar->isShowing());
    const QImage shown = paintedAlone(*bar);
    EXPECT_EQ(shown.pixelColor(bar->handleRect().center()), handleOf(QPalette()));
    ASSERT_TRUE(waitFor([&] { return !bar->isShowing(); }, 3 * ThinScrollBar::hideAfterMs));

    // Its handle drags the list.
    const QPoint grip = bar->handleRect().center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
    QMouseEvent move(QEvent::MouseMove, grip + QPoint(0, 60),
                     bar->mapToGlobal(grip + QPoint(0, 60)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grip + QPoint(0, 60));
    EXPECT_GT(table()->verticalScrollBar()->value(), 48);
}

TEST_F(LongFolder, OnlyWholeRowsShowAndTheSelectionLandsOnThem)
{
    for (const int height : {208, 150, 97, 80}) {
        SCOPED_TRACE(height);
        list.reset();
        window.reset();
        showWithColours(files[0], QSize(560, height));
        EXPECT_EQ(table()->viewport()->height() % FolderTable::fixedRowHeight, 0);
        for (const int row : {19, 10, 3, 12}) {
            model.open(fileUrl(files[row]));
            ASSERT_TRUE(waitFor([&] { return selectedRow() == row; }));
            const QRect shown = table()->visualRect(tableModel()->index(row, 0));
            EXPECT_TRUE(table()->viewport()->rect().contains(shown)) << row;
            // The first row in view is whole: the list stands on a row's top.
            EXPECT_EQ(table()->verticalScrollBar()->value() % FolderTable::fixedRowHeight, 0)
                << row;
        }
    }
}

} // namespace
