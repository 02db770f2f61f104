/*
 * Drives a PlayerView and its PlayerModel together, as a user would, and checks what the view
 * shows. Files reach the model either by opening them directly or by synthetic drag and drop
 * events, and opening finishes later, so tests wait for its end before they look at the result.
 * The checks cover the empty state with its invitation or error, the places of the title, waveform
 * and chevron, and the folder section. Geometry checks rely on the size and controls width the
 * fixture sets. The last test needs no view and checks how an error line is shortened to a given
 * width.
 */
#include "emptystate.h"
#include "folderchevron.h"
#include "marqueetitle.h"
#include "openandwait.h"
#include "playerview.h"
#include "waveformview.h"

#include "layout.h"

#include "viewtestsupport.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QSignalSpy>

namespace {

class PlayerViewTest : public ::testing::Test {
protected:
    // Fixes the values the expected geometry is computed from: no folder section, controls 150
    // wide, a view of 560 by 122. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        model.setShowFolder(false);
        model.setControlsWidth(150);
        view.resize(560, 122);
        // A hidden widget gets its resize event when shown.
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // An unchecked cast, to reach headline() and shownHeadline(), which the tests need from the
    // concrete class.
    EmptyState* emptyState() { return static_cast<EmptyState*>(view.emptyState()); }

    // Plays a whole drag: enter, then drop, both delivered synchronously. When it returns the open
    // has been started but may not have ended, so callers that look at the outcome wait with
    // openEnded first.
    void drop(const QList<QUrl>& urls, bool* accepted = nullptr)
    {
        // The events only point to the data and don't own it, so it has to outlive both of them
        // and is deleted by hand at the end.
        QMimeData* data = urlData(urls);
        const QPointF at(200, 60);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        if (accepted)
            *accepted = event.isAccepted();
        // The open runs queued, after the drop has been answered.
        QCoreApplication::processEvents();
        delete data;
    }

    // Declared before the view, which keeps a pointer to it: members are destroyed in reverse
    // order, so the view goes first.
    PlayerModel model;
    PlayerView view{&model};
};

} // namespace

// The empty state covers the whole view, title row included, which is why its geometry is compared
// with the full 560 by 122.
TEST_F(PlayerViewTest, WithoutAFileShowsTheInvitationAndTheAppName)
{
    EXPECT_FALSE(view.emptyState()->isHidden());
    EXPECT_TRUE(view.player()->isHidden());
    EXPECT_EQ(emptyState()->headline(), QStringLiteral("drop an audio file"));
    EXPECT_EQ(EmptyState::hint(), QStringLiteral("or click to open"));
    EXPECT_EQ(view.title()->text(), QStringLiteral("tolvane player"));
    EXPECT_EQ(view.emptyState()->geometry(), QRect(0, 0, 560, 122));
}

// Adds a point parameter to the fixture, so each click runs on a freshly built view.
class EmptyStateClick : public PlayerViewTest, public ::testing::WithParamInterface<QPoint> {};

TEST_P(EmptyStateClick, AnywhereInThePlayerAreaRequestsTheOpenDialog)
{
    QSignalSpy opened(&view, &PlayerView::openRequested);
    // Clicks land on whatever is under the point, as the user's would: the title passes
    // them through.
    const QPoint at = GetParam();
    // childAt skips widgets that are transparent for mouse events. With controls 150 wide the
    // title spans x 92 to 403 and y 0 to 51, so the point (300, 20) lies on it and still has to
    // find the widget beneath.
    QWidget* target = view.childAt(at);
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target, view.title());
    // mouseClick wants coordinates of the target widget, hence the mapping from the view.
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&view, at));
    EXPECT_EQ(opened.count(), 1);
}

// Points near the edges of the 560 by 122 view, one in the title row and one near the middle.
INSTANTIATE_TEST_SUITE_P(Points, EmptyStateClick,
                         ::testing::Values(QPoint(1, 1), QPoint(300, 20), QPoint(280, 60),
                                           QPoint(10, 120), QPoint(558, 120)));

// The file is never created, so the open has to fail. The headline must be the model's own error
// text, which names the file without its folder.
TEST_F(PlayerViewTest, AFailedOpenShowsTheErrorOverTheOpenHint)
{
    openAndWait(model,
                QUrl::fromLocalFile(TestEnvironment::workDir() + QStringLiteral("/nothing.wav")));

    EXPECT_FALSE(view.emptyState()->isHidden());
    EXPECT_EQ(emptyState()->headline(), QStringLiteral("can't play \u201Cnothing.wav\u201D"));
    EXPECT_EQ(emptyState()->headline(), model.error());
}

TEST_F(PlayerViewTest, ALoadedFileShowsWaveformAndChevronAtTheirPlaces)
{
    openPaused(model, makeTone(QStringLiteral("placed.wav")));
    EXPECT_TRUE(view.emptyState()->isHidden());
    EXPECT_FALSE(view.player()->isHidden());
    EXPECT_EQ(view.title()->text(), model.title());
    // mapTo gives the place within the view, however deeply the waveform is nested.
    EXPECT_EQ(view.waveform()->mapTo(&view, QPoint(0, 0)), QPoint(20, 46));
    // An inset of 20 at both sides leaves 520. The waveform ends at 46 + 56 = 102, two pixels
    // above the chevron at 104.
    EXPECT_EQ(view.waveform()->size(), QSize(560 - 40, 56));
    EXPECT_EQ(view.chevron()->mapTo(&view, QPoint(0, 0)), QPoint((560 - 36) / 2, 104));
    EXPECT_EQ(view.chevron()->size(), QSize(36, 14));
}

TEST_F(PlayerViewTest, TitleRowSpansFromTheLeadingInsetToTheControls)
{
    // The title starts at 92 and ends 156 before the right edge: the controls' 150 plus a gap of
    // 6. That leaves a width of 312.
    EXPECT_EQ(view.title()->geometry(), QRect(92, 0, 560 - 92 - 156, 52));
    model.setControlsWidth(200);
    // QRect::right() is the last column inside the rectangle, so one is added to get the edge.
    // With controls 200 wide it moves to 560 - 206 = 354, at once and without a resize.
    EXPECT_EQ(view.title()->geometry().right() + 1, 560 - 206);
    EXPECT_TRUE(view.title()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(PlayerViewTest, NeverNarrowerThanTheMinimumContentWidth)
{
    EXPECT_EQ(view.minimumWidth(), 380);
    // Qt limits resize() to the minimum size, so asking for 200 gives 380.
    view.resize(200, 122);
    EXPECT_EQ(view.width(), 380);
}

// Turning the setting on is not enough while nothing is loaded, and turning it off hides the
// section although the file stays open.
TEST_F(PlayerViewTest, FolderSectionNeedsAFileAndTheFolderSetting)
{
    view.resize(560, 330);
    model.setShowFolder(true);
    EXPECT_TRUE(view.divider()->isHidden());
    EXPECT_TRUE(view.folderArea()->isHidden());

    openPaused(model, makeTone(QStringLiteral("folder.wav")));
    EXPECT_FALSE(view.divider()->isHidden());
    EXPECT_FALSE(view.folderArea()->isHidden());
    EXPECT_EQ(view.divider()->geometry().top(), 122);
    EXPECT_EQ(view.folderArea()->geometry().top(), view.divider()->geometry().bottom() + 1);
    // bottom() is the last row inside, so 329 means the area reaches the end of the 330 high view.
    EXPECT_EQ(view.folderArea()->geometry().bottom(), 329);

    model.setShowFolder(false);
    EXPECT_TRUE(view.divider()->isHidden());
    EXPECT_TRUE(view.folderArea()->isHidden());
}

// The list is built by the factory when the section appears and dropped when it goes. The counter
// shows when a new one is made: not for another file, but again after the section was hidden.
TEST_F(PlayerViewTest, TheFolderListComesAndGoesWithTheFolderSection)
{
    int made = 0;
    view.setFolderListFactory([&](QWidget* parent) {
        ++made;
        return new QWidget(parent);
    });
    view.resize(560, 330);
    model.setShowFolder(true);
    EXPECT_EQ(view.folderList(), nullptr);

    openPaused(model, makeTone(QStringLiteral("listed.wav")));
    ASSERT_NE(view.folderList(), nullptr);
    EXPECT_EQ(view.folderList()->parentWidget(), view.folderArea());
    EXPECT_EQ(view.folderList()->geometry(), view.folderArea()->rect());
    // Another file of the same section keeps the list.
    openPaused(model, makeTone(QStringLiteral("listed too.wav")));
    EXPECT_EQ(made, 1);

    // Becomes null when the widget is destroyed. The view stops returning the list at once, but
    // the widget itself may be deleted a little later, hence the wait.
    QPointer<QWidget> first = view.folderList();
    model.setShowFolder(false);
    EXPECT_EQ(view.folderList(), nullptr);
    EXPECT_TRUE(waitFor([&] { return first.isNull(); }));
    model.setShowFolder(true);
    ASSERT_NE(view.folderList(), nullptr);
    EXPECT_EQ(made, 2);
}

// The drop is accepted as a whole, though one file is opened. The title shows the name without its
// suffix.
TEST_F(PlayerViewTest, DropOfSeveralFilesOpensOnlyTheFirst)
{
    const QString first = makeTone(QStringLiteral("first.wav"));
    const QString second = makeTone(QStringLiteral("second.wav"));
    bool accepted = false;
    drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}, &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(openEnded(model));
    EXPECT_EQ(model.url(), QUrl::fromLocalFile(first));
    EXPECT_EQ(view.title()->text(), QStringLiteral("first"));
}

// Sends only the enter and leave events, with no drop, so the highlight can be checked in between
// and nothing is opened.
TEST_F(PlayerViewTest, DragOfAFileShowsTheHighlightUntilItLeaves)
{
    std::unique_ptr<QMimeData> data(urlData({QUrl::fromLocalFile(QStringLiteral("/tmp/a.wav"))}));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view.isDropTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.isDropTargeted());
}

// The data holds text and no URLs, so the view must refuse it and show no highlight.
TEST_F(PlayerViewTest, DragWithoutAFileIsNotTaken)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(QStringLiteral("just text"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(view.isDropTargeted());
}

TEST_F(PlayerViewTest, DropWithoutItemsIsRefused)
{
    // Starts as true, so the false expected below can only come from the drop itself.
    bool accepted = true;
    drop({}, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(model.url().isEmpty());
    EXPECT_TRUE(model.error().isEmpty());
}

// A way to make a path that can't be played. The function runs in the test body and not when the
// table is built, so the files are made just for the case that needs them.
struct BadDrop {
    const char* name;
    // Makes the dropped path.
    QString (*make)();
};

void PrintTo(const BadDrop& badDrop, std::ostream* out)
{
    *out << badDrop.name;
}

// Combines the view fixture with a BadDrop parameter, so each case starts with nothing loaded.
class PlayerViewBadDrop : public PlayerViewTest, public ::testing::WithParamInterface<BadDrop> {};

// Waits until the open has ended, then expects no URL and an error that quotes the last part of
// the path; for the folder that is the folder's name.
TEST_P(PlayerViewBadDrop, GoesThroughTheModelsFailurePath)
{
    const QString path = GetParam().make();
    drop({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(openEnded(model));
    EXPECT_TRUE(model.url().isEmpty());
    const QString name = QUrl::fromLocalFile(path).fileName();
    EXPECT_EQ(model.error(), QStringLiteral("can't play \u201C") + name + QStringLiteral("\u201D"));
    EXPECT_FALSE(view.emptyState()->isHidden());
    EXPECT_EQ(emptyState()->headline(), model.error());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PlayerViewBadDrop,
    ::testing::Values(
        BadDrop{"Folder", [] { return TestEnvironment::makeFolder(QStringLiteral("dropped")); }},
        BadDrop{"NotAudio",
                [] {
                    // Exists and can be read, but its content is plain text, so it fails on
                    // content and not on access.
                    const QString path = TestEnvironment::workDir() + QStringLiteral("/notes.txt");
                    TestEnvironment::writeFile(path, "not a sound at all\n");
                    return path;
                }},
        BadDrop{"Vanished",
                [] {
                    // Written and then removed, which leaves a plausible name with no file behind
                    // it.
                    const QString path = makeTone(QStringLiteral("gone.wav"));
                    QFile::remove(path);
                    return path;
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed open doesn't fall back to the file that was loaded: the player is hidden and the title
// returns to the application's name.
TEST_F(PlayerViewTest, AFailedDropAfterAFileUnloadsIt)
{
    openPaused(model, makeTone(QStringLiteral("loaded.wav")));
    drop({QUrl::fromLocalFile(TestEnvironment::workDir() + QStringLiteral("/missing.mp3"))});
    ASSERT_TRUE(openEnded(model));
    EXPECT_FALSE(view.emptyState()->isHidden());
    EXPECT_TRUE(view.player()->isHidden());
    EXPECT_EQ(view.title()->text(), QStringLiteral("tolvane player"));
    EXPECT_EQ(emptyState()->headline(), QStringLiteral("can't play \u201Cmissing.mp3\u201D"));
}

// headline() keeps the full error, while shownHeadline() is what fits. At the minimum width of 380
// the cut must fall inside the file name, so that the opening words, the suffix and both quotes
// survive.
TEST_F(PlayerViewTest, ALongErrorAtTheNarrowestWidthKeepsItsWordsAndQuotes)
{
    view.resize(380, 122);
    const QString name = QStringLiteral(
        "final mix of the second movement for the string quartet, take 14 (alternate).wav");
    const QString path = TestEnvironment::makeFolder(QStringLiteral("long name")) + u'/' + name;
    ASSERT_TRUE(TestEnvironment::writeFile(path, "not a sound at all\n"));
    openAndWait(model, QUrl::fromLocalFile(path));

    ASSERT_EQ(emptyState()->headline(), QStringLiteral("can't play \u201C") + name + u'\u201D');

    const QString shown = emptyState()->shownHeadline();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("can't play \u201C") + name.left(4)))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".wav\u201D"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u'\u2026')) << shown.toStdString();

    // Drawn inside the view with room to spare at both sides, and across most of its width.
    const QImage image = renderOf(*emptyState());
    // Start values past both ends, so the first drawn pixel replaces them. If nothing were drawn,
    // the two margin checks would pass, but right - left would be -1 - 380 = -381 and fail the
    // last one.
    int left = image.width();
    int right = -1;
    // Only the upper 61 of the 122 rows count, so anything drawn lower can't widen the measured
    // extent.
    for (int y = 0; y < 61; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Any trace of paint counts, soft glyph edges included.
            if (image.pixelColor(x, y).alpha() > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    EXPECT_GE(left, 16);
    EXPECT_LE(right, 380 - 16);
    // Must span more than 300 of the 380 pixels, so a name cut far shorter than needed fails too.
    EXPECT_GT(right - left, 380 - 2 * 40);
}

// Uses a font sized in pixels and measures with the same metrics, so the widths don't depend on
// the screen's resolution.
TEST(EmptyStateHeadline, FitsByCuttingTheMiddleOfTheQuotedName)
{
    QFont font;
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    const QString error = QStringLiteral("can't play \u201Cabcdefghijklmnopqrstuvwxyz.wav\u201D");
    // Room for all of it: as it is.
    EXPECT_EQ(EmptyState::fittedHeadline(error, font, metrics.horizontalAdvance(error) + 1), error);
    // At each width the result must fit and still hold the opening words, both quotes and the
    // ellipsis; only characters of the name may go.
    for (const double width : {200.0, 150.0, 110.0}) {
        const QString shown = EmptyState::fittedHeadline(error, font, width);
        EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("can't play \u201C"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(u'\u201D')) << shown.toStdString();
        EXPECT_TRUE(shown.contains(u'\u2026')) << shown.toStdString();
    }
    // Without quotes the end goes.
    const QString plain = QStringLiteral("a line without any quotation marks in it at all");
    // With no quoted part to shorten, the start stays and the ellipsis comes last.
    const QString cut = EmptyState::fittedHeadline(plain, font, 120);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("a line"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(u'\u2026')) << cut.toStdString();
}
