#include "apptestsupport.h"
#include "openandwait.h"

#include "eventwait.h"

#include "folderchevron.h"
#include "playerview.h"
#include "waveformview.h"

#include <QFrame>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// The window is as tall as the player area while the folder list is hidden, and as tall as
// the player area plus the user's list height while it shows; only then can its height be
// dragged, and a drag (not the rule) stores the list height.
class WindowHeight : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppTest::resetSettings();
        m_folder = TestEnvironment::makeFolder(QStringLiteral("window-height"));
        m_file = AppTest::writeTone(m_folder, QStringLiteral("tone.wav"), 5);
    }

    void launchAndSettle(QList<QUrl> files = {})
    {
        m_delegate = AppTest::launch(std::move(files));
        settle();
    }

    // Until the rule has run and its resizes are over.
    void settle()
    {
        QTest::qWait(0);
        EXPECT_TRUE(waitFor([&] { return !sizer().isSettingHeight(); }))
            << "the height rule's resizes did not end";
    }

    PlayerWindow& window() { return *m_delegate->window(); }
    PlayerModel& model() { return *m_delegate->model(); }
    WindowSizer& sizer() { return *m_delegate->windowSizer(); }
    double storedListHeight() { return Settings().doubleValue(QStringLiteral("listHeight")); }

    // Drags a grip of the window by dy, as the user would.
    void dragGrip(Qt::Edges edges, int dy)
    {
        QWidget* grip = window().grip(edges);
        ASSERT_NE(grip, nullptr);
        const QPoint start = grip->rect().center();
        QTest::mousePress(grip, Qt::LeftButton, {}, start);
        // One move: the grip travels with the edge, so later positions would be off by it.
        QTest::mouseMove(grip, start + QPoint(0, dy));
        QTest::mouseRelease(grip, Qt::LeftButton);
    }

    // Presses a grip and moves the pointer by each of the offsets from the press in turn,
    // without letting go; returns the grip (null when there is none).
    QWidget* holdGrip(Qt::Edges edges, std::initializer_list<int> offsets)
    {
        QWidget* grip = window().grip(edges);
        if (!grip)
            return nullptr;
        const QPoint start = grip->mapToGlobal(grip->rect().center());
        QTest::mousePress(grip, Qt::LeftButton, {}, grip->mapFromGlobal(start));
        // The grip travels with the edge: each position is taken from where it is now.
        for (int dy : offsets)
            QTest::mouseMove(grip, grip->mapFromGlobal(start + QPoint(0, dy)));
        return grip;
    }

    QString m_folder;
    QUrl m_file;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(WindowHeight, HiddenListMeansPlayerHeightAndNoHeightChange)
{
    launchAndSettle({m_file});
    EXPECT_EQ(window().height(), 122);
    EXPECT_EQ(window().minimumHeight(), 122);
    EXPECT_EQ(window().maximumHeight(), 122);
    EXPECT_EQ(window().minimumWidth(), 380);
    EXPECT_EQ(window().grip(Qt::BottomEdge), nullptr);
    EXPECT_EQ(window().grip(Qt::TopEdge), nullptr);
    EXPECT_EQ(sizer().windowWillResize({500, 400}), QSize(500, 122));
    EXPECT_EQ(sizer().windowWillResize({200, 50}), QSize(380, 122));
}

// 56 points give ten octaves little more than five each: the spectrogram's area is taller.
TEST_F(WindowHeight, TheSpectrogramMakesThePlayerAreaTallerWithTheListOrWithout)
{
    launchAndSettle();
    model().setShowSpectrogram(true);
    settle();
    EXPECT_EQ(window().height(), 122) << "no file, no spectrogram";
    openAndWait(model(), m_file);
    settle();
    EXPECT_EQ(window().height(), 194);
    EXPECT_EQ(window().minimumHeight(), 194);
    EXPECT_EQ(window().maximumHeight(), 194);
    EXPECT_EQ(sizer().windowWillResize({500, 400}), QSize(500, 194));
    auto* view = qobject_cast<PlayerView*>(window().content());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->waveform()->height(), 128);
    EXPECT_LE(view->chevron()->geometry().bottom(), 194);

    model().setShowFolder(true);
    settle();
    EXPECT_EQ(window().height(), 194 + 208);
    EXPECT_EQ(window().minimumHeight(), 194 + 80);
    EXPECT_EQ(view->divider()->geometry().top(), 194);
    dragGrip(Qt::BottomEdge, 40);
    settle();
    ASSERT_TRUE(waitFor([&] { return storedListHeight() == 248; }));

    model().setShowSpectrogram(false);
    settle();
    EXPECT_EQ(window().height(), 122 + 248);
    EXPECT_EQ(view->waveform()->height(), 56);
}

TEST_F(WindowHeight, FolderSettingWithoutAFileKeepsThePlayerHeight)
{
    launchAndSettle();
    model().setShowFolder(true);
    settle();
    EXPECT_FALSE(model().folderVisible());
    EXPECT_EQ(window().height(), 122);
}

TEST_F(WindowHeight, ShowingTheListGrowsByTheListHeightAndHidingShrinksBack)
{
    launchAndSettle({m_file});
    const int top = window().geometry().top();
    model().setShowFolder(true);
    settle();
    EXPECT_EQ(window().height(), 122 + 208);
    EXPECT_EQ(window().minimumHeight(), 202);
    EXPECT_EQ(window().maximumHeight(), 10000);
    EXPECT_EQ(window().geometry().top(), top);
    EXPECT_NE(window().grip(Qt::BottomEdge), nullptr);
    EXPECT_EQ(sizer().windowWillResize({500, 150}), QSize(500, 202));
    EXPECT_EQ(sizer().windowWillResize({500, 450}), QSize(500, 450));

    model().setShowFolder(false);
    settle();
    EXPECT_EQ(window().height(), 122);
    EXPECT_EQ(window().geometry().top(), top);
    // The rule's own resizes store nothing.
    EXPECT_DOUBLE_EQ(model().listHeight(), 208);
}

TEST_F(WindowHeight, StoredListHeightSetsTheShownHeight)
{
    Settings().setDouble(QStringLiteral("listHeight"), 150);
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    EXPECT_EQ(window().height(), 122 + 150);
}

// The list height a screen cannot show (here stored as given, past the model's own bound)
// makes a window as tall as the screen, no taller; the height chosen stays for a taller screen.
TEST_F(WindowHeight, ListTallerThanTheScreenGivesAWindowAsTallAsTheScreen)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
    model().setListHeight(5000);
    model().setShowFolder(false);
    model().setShowFolder(true);
    settle();
    EXPECT_EQ(window().frameGeometry().height(), screen);
    EXPECT_DOUBLE_EQ(model().listHeight(), 5000);
}

TEST_F(WindowHeight, OpeningAFileWithTheFolderOnGrowsTheWindow)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle();
    EXPECT_EQ(window().height(), 122);
    openAndWait(model(), m_file);

    settle();
    EXPECT_EQ(window().height(), 330);
}

TEST_F(WindowHeight, DraggingTallerStoresTheListHeight)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    ASSERT_EQ(window().height(), 330);
    dragGrip(Qt::BottomEdge, 60);
    EXPECT_EQ(window().height(), 390);
    EXPECT_DOUBLE_EQ(model().listHeight(), 268);
    EXPECT_DOUBLE_EQ(storedListHeight(), 268);
}

TEST_F(WindowHeight, LiveResizeStoresTheListHeightOnceWhenTheGripIsLetGo)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    QWidget* grip = holdGrip(Qt::BottomEdge, {20, 45, 30, 70});
    ASSERT_NE(grip, nullptr);
    // The window follows every step; the list height waits for the end of the drag.
    EXPECT_EQ(window().height(), 330 + 70);
    EXPECT_TRUE(sizer().isInLiveResize());
    EXPECT_DOUBLE_EQ(model().listHeight(), 208);
    EXPECT_FALSE(Settings().contains(QStringLiteral("listHeight")));

    QTest::mouseRelease(grip, Qt::LeftButton);
    EXPECT_FALSE(sizer().isInLiveResize());
    EXPECT_DOUBLE_EQ(model().listHeight(), 278);
    EXPECT_DOUBLE_EQ(storedListHeight(), 278);
}

// A resize the window manager runs ends without a release reaching the window.
TEST_F(WindowHeight, ResizeWithoutAReleaseStoresTheListHeightOnceItHoldsStill)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    for (int height : {360, 420, 400})
        window().resize(window().width(), height);
    EXPECT_TRUE(sizer().isInLiveResize());
    EXPECT_FALSE(Settings().contains(QStringLiteral("listHeight")));

    EXPECT_TRUE(waitFor([&] { return !sizer().isInLiveResize(); }));
    EXPECT_DOUBLE_EQ(model().listHeight(), 278);
    EXPECT_DOUBLE_EQ(storedListHeight(), 278);
}

TEST_F(WindowHeight, QuittingDuringALiveResizeStoresTheListHeightOnDisk)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    ASSERT_NE(holdGrip(Qt::BottomEdge, {30, 50}), nullptr);
    m_delegate->applicationWillTerminate();
    EXPECT_FALSE(sizer().isInLiveResize());
    EXPECT_EQ(AppTest::storedOnDisk(QStringLiteral("listHeight")), "258");
}

// The rule puts the window at the height the user dragged to, not the one stored before.
TEST_F(WindowHeight, HidingTheListDuringALiveResizeKeepsTheDraggedHeight)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    QWidget* grip = holdGrip(Qt::BottomEdge, {40});
    ASSERT_NE(grip, nullptr);
    model().setShowFolder(false);
    settle();
    EXPECT_EQ(window().height(), 122);
    EXPECT_DOUBLE_EQ(storedListHeight(), 248);
    QTest::mouseRelease(grip, Qt::LeftButton);
    model().setShowFolder(true);
    settle();
    EXPECT_EQ(window().height(), 370);
}

TEST_F(WindowHeight, DraggingBelowTheMinimumStopsAtIt)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    dragGrip(Qt::BottomEdge, -300);
    EXPECT_EQ(window().height(), 202);
    EXPECT_DOUBLE_EQ(model().listHeight(), 80);
}

TEST_F(WindowHeight, DraggedHeightComesBackAfterHidingAndShowing)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    dragGrip(Qt::BottomEdge, 40);
    model().setShowFolder(false);
    settle();
    model().setShowFolder(true);
    settle();
    EXPECT_EQ(window().height(), 370);
}

TEST_F(WindowHeight, TopEdgeDragKeepsTheBottomInPlace)
{
    Settings().setBool(QStringLiteral("showFolder"), true);
    launchAndSettle({m_file});
    const int bottom = window().geometry().bottom();
    dragGrip(Qt::TopEdge, -50);
    EXPECT_EQ(window().height(), 380);
    EXPECT_EQ(window().geometry().bottom(), bottom);
    EXPECT_DOUBLE_EQ(model().listHeight(), 258);
}

} // namespace
