/*
 * Checks the player window from outside: its size, title, buttons, stored frame, dragging, menu
 * and colours. The tests launch the application themselves, after the fixture has cleared the
 * settings, and those about a stored frame write it before launching because it is applied at
 * start. Input is sent either to a button or to the native window handle, where Qt picks the
 * widget under the point. Geometry and pixels are compared with fixed player dimensions or with
 * the palette in use.
 */
#include "apptestsupport.h"
#include "eventwait.h"
#include "openandwait.h"

#include "windowbutton.h"

#include "palette.h"
#include "playerview.h"

#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// Clears the settings so that no frame from an earlier test decides the window's size, and makes a
// folder for recordings. The launch is left to the test, which may need to store settings or write
// files first.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppTest::resetSettings();
        m_folder = TestEnvironment::makeFolder(QStringLiteral("window"));
    }

    QString m_folder;
};

TEST_F(Window, StartsFramelessAtThePlayerSizeWithTheContentFillingIt)
{
    auto delegate = AppTest::launch();
    PlayerWindow* window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // The size used when no frame is stored; the height of 122 returns in the tests of stored
    // frames.
    EXPECT_EQ(window->size(), QSize(560, 122));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("tolvane player"));
    EXPECT_EQ(window->maximumWidth(), 10000);
    auto* view = qobject_cast<PlayerView*>(window->content());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), window->rect());
}

// The three buttons must fit in the area up to x = 92 and y = 52 at the window's top left corner.
TEST_F(Window, ButtonsSitInTheTitleRowLeftOfTheTitle)
{
    auto delegate = AppTest::launch();
    PlayerWindow* window = delegate->window();
    for (WindowButton* button :
         {window->closeButton(), window->minimiseButton(), window->menuButton()}) {
        EXPECT_TRUE(button->isVisible());
        EXPECT_LE(button->geometry().right(), 92);
        EXPECT_GE(button->geometry().top(), 0);
        EXPECT_LE(button->geometry().bottom(), 52);
        // Tab reaches them; a click leaves the keys where they were.
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    }
}

TEST_F(Window, CloseButtonClosesTheWindow)
{
    auto delegate = AppTest::launch();
    QTest::mouseClick(delegate->window()->closeButton(), Qt::LeftButton);
    // The delegate still owns the closed window, so it can be asked whether it is visible.
    EXPECT_FALSE(delegate->window()->isVisible());
}

TEST_F(Window, OpeningAFileTitlesTheWindowWithItsNameWithoutExtension)
{
    // Two dots in the name show that only the last suffix is dropped: "Side A.take 2.wav" becomes
    // "Side A.take 2", not "Side A".
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("Side A.take 2.wav"), 2);
    auto delegate = AppTest::launch({file});
    EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("Side A.take 2"));
}

// A text file with an audio extension gets as far as being opened and then fails, which must set
// an error and keep the application's name as the title.
TEST_F(Window, FailedOpenLeavesTheTitle)
{
    const QString bogus = QDir(m_folder).filePath(QStringLiteral("notes.wav"));
    TestEnvironment::writeFile(bogus, "not audio");
    auto delegate = AppTest::launch({QUrl::fromLocalFile(bogus)});
    EXPECT_FALSE(delegate->model()->error().isEmpty());
    EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("tolvane player"));
}

TEST_F(Window, AFailedOpenAfterAFileNoLongerNamesThatFile)
{
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("first take.wav"), 2);
    const QString bogus = QDir(m_folder).filePath(QStringLiteral("second take.wav"));
    TestEnvironment::writeFile(bogus, "not audio");
    auto delegate = AppTest::launch({file});
    ASSERT_TRUE(openEnded(*delegate->model()));
    // Confirms that the first file did name the window; without this the final check would also
    // pass if the title had never changed.
    ASSERT_EQ(delegate->window()->windowTitle(), QStringLiteral("first take"));
    openAndWait(*delegate->model(), QUrl::fromLocalFile(bogus));
    ASSERT_FALSE(delegate->model()->error().isEmpty());
    EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("tolvane player"));
}

// QToolTip's palette is shared by the whole application, so the window has to pass its colours on
// when its own palette changes. Going from light to dark in one window shows that a later change
// is followed too.
TEST_F(Window, ToolTipsTakeTheWindowsColours)
{
    auto delegate = AppTest::launch();
    for (const bool dark : {false, true}) {
        delegate->window()->setPalette(Palette::applicationPalette(dark));
        const QPalette tips = QToolTip::palette();
        EXPECT_EQ(tips.color(QPalette::ToolTipBase),
                  Palette::background(delegate->window()->palette()))
            << dark;
        EXPECT_EQ(tips.color(QPalette::ToolTipText), Palette::label(delegate->window()->palette()))
            << dark;
    }
}

TEST_F(Window, StoredFrameGivesItsWidthAndPositionButNotItsHeight)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed relative to the available area, so that the position is valid on the screen and
    // nothing needs to shift it. The stored 700 x 400 opens as 700 x 122.
    const QRect stored(available.left() + 30, available.top() + 40, 700, 400);
    Settings().setValue(QStringLiteral("TolvanePlayerWindow"), stored);
    auto delegate = AppTest::launch();
    EXPECT_EQ(delegate->window()->geometry(), QRect(stored.topLeft(), QSize(700, 122)));
}

// A stored width of 200 is raised to the minimum of 380.
TEST_F(Window, StoredFrameNarrowerThanTheMinimumOpensAtTheMinimum)
{
    Settings().setValue(QStringLiteral("TolvanePlayerWindow"), QRect(10, 10, 200, 122));
    auto delegate = AppTest::launch();
    EXPECT_EQ(delegate->window()->width(), 380);
}

// A frame from a damaged or edited settings file: no wider than the screen, and on it.
TEST_F(Window, StoredFrameLargerThanTheScreenFitsOnIt)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Three ways of not fitting: too large in both directions, starting far off the left edge
    // while too wide, and starting 100 pixels before the right edge with a width of 2000.
    for (const QRect& stored : {QRect(10, 10, 10000, 10000), QRect(-5000, 20, 99999, 122),
                                QRect(available.right() - 100, available.top(), 2000, 122)}) {
        // Written after the previous round's delegate has been destroyed, so the launch below
        // finds this frame and not one left by that window.
        Settings().setValue(QStringLiteral("TolvanePlayerWindow"), stored);
        auto delegate = AppTest::launch();
        const QRect frame = delegate->window()->frameGeometry();
        EXPECT_LE(frame.width(), available.width()) << frame.width();
        EXPECT_TRUE(available.contains(frame)) << frame.x() << ", " << frame.y();
        EXPECT_EQ(delegate->window()->height(), 122);
    }
}

// Follows a frame through a full round: resized, written to the settings, then read back by a
// second launch.
TEST_F(Window, FrameIsStoredAfterAResize)
{
    auto delegate = AppTest::launch();
    PlayerWindow* window = delegate->window();
    window->resize(640, 122);
    ASSERT_TRUE(waitFor([&] { return window->width() == 640; })) << "the window did not resize";
    const QRect resized = window->geometry();
    // Storing may lag behind the resize, so the settings are read afresh through a new object at
    // each poll.
    ASSERT_TRUE(waitFor([&] {
        return Settings().value(QStringLiteral("TolvanePlayerWindow")).toRect() == resized;
    })) << "the resized frame was not stored";

    // The next launch opens at it.
    delegate.reset();
    // The old instance was destroyed first on purpose: a bare assignment would launch the second
    // while the first was still running.
    delegate = AppTest::launch();
    EXPECT_EQ(delegate->window()->geometry(), resized);
}

TEST_F(Window, DragInTheTitleRowOverALoadedFileMovesTheWindow)
{
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("drag.wav"), 2);
    auto delegate = AppTest::launch({file});
    PlayerWindow* window = delegate->window();
    // Events go to the window handle rather than a widget, so the drag also proves that what lies
    // over the title row lets it through.
    QWindow* handle = window->windowHandle();
    const QPoint before = window->pos();
    // Right of the buttons, which end by x = 92, and within the row's height of 52.
    const QPoint press(250, 20);
    QTest::mousePress(handle, Qt::LeftButton, {}, press);
    QTest::mouseMove(handle, press + QPoint(30, 15));
    // The window has followed the pointer: it is back over the pressed point.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, press);
    EXPECT_EQ(window->pos(), before + QPoint(30, 15));
}

TEST_F(Window, RightClickInTheTitleRowOpensTheMenu)
{
    // A loaded file fills the title row with its own content, and the right click has to work over
    // that too.
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("menu.wav"), 2);
    auto delegate = AppTest::launch({file});
    QWindow* handle = delegate->window()->windowHandle();
    QTest::mouseClick(handle, Qt::RightButton, {}, QPoint(250, 20));
    ASSERT_TRUE(waitFor([&] { return delegate->menu()->isVisible(); }))
        << "the menu did not open on a right click in the title row";
    // Under the pointer.
    EXPECT_EQ(delegate->menu()->pos(), delegate->window()->mapToGlobal(QPoint(250, 20)));
    // Closed here so that no popup is still open when the delegate is destroyed.
    delegate->menu()->close();
}

TEST_F(Window, MenuButtonOpensTheMenu)
{
    auto delegate = AppTest::launch();
    WindowButton* button = delegate->window()->menuButton();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return delegate->menu()->isVisible(); }))
        << "the menu did not open on a click on the menu button";
    // Below the button, at its left edge.
    EXPECT_EQ(delegate->menu()->pos(), button->mapToGlobal(QPoint(0, button->height() + 2)));
    delegate->menu()->close();
}

TEST_F(Window, WithoutACompositorTheBackgroundIsOpaque)
{
    auto delegate = AppTest::launch();
    PlayerWindow* window = delegate->window();
    // The premise of the test: with a compositor the background would not have to be opaque, so
    // stop here if one is found.
    ASSERT_FALSE(window->hasCompositor());
    const QImage image = window->grab().toImage();
    // Beside the text of the empty state: the backdrop with the view's tint of the same colour.
    const QColor pixel = image.pixelColor(QPoint(6, 6) * image.devicePixelRatio());
    const QColor background = Palette::background(window->palette());
    EXPECT_EQ(pixel.alpha(), 255);
    // Blending the tint over the backdrop can round a channel, hence the tolerance of 2.
    EXPECT_NEAR(pixel.red(), background.red(), 2);
    EXPECT_NEAR(pixel.green(), background.green(), 2);
    EXPECT_NEAR(pixel.blue(), background.blue(), 2);
}

TEST_F(Window, DarkPaletteDarkensTheWholeWindow)
{
    auto delegate = AppTest::launch();
    PlayerWindow* window = delegate->window();
    // Starts from the current palette and replaces just two roles, so the rest stays as the
    // application set it.
    QPalette dark = window->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    window->setPalette(dark);
    const QImage image = window->grab().toImage();
    const QColor pixel = image.pixelColor(QPoint(6, 6) * image.devicePixelRatio());
    // The window colour (30, 30, 30) has a lightness of exactly 30, so the painted pixel must come
    // out darker than the palette's own colour.
    EXPECT_LT(pixel.lightness(), 30);
}

} // namespace
