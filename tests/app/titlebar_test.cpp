/*
 * Checks the strip of buttons and time at the right end of the player's window, together with the
 * info popup and the menu. The tests on the fixture start the application on fresh settings, act
 * on the model directly or by mouse and key, and then compare the widgets with the model. Widgets
 * refresh from a queued event, so settle() has to come between a change and a check of tint, text
 * or width. What depends on the window system or on background work is polled with waitFor
 * instead. Two tests need no window and check contrast and popup placement through static
 * functions alone.
 */
#include "apptestsupport.h"
#include "openandwait.h"

#include "defaultplayerstatus.h"
#include "infoview.h"
#include "titlebarbutton.h"
#include "titlebarcontrols.h"
#include "windowbutton.h"

#include "palette.h"
#include "timelabel.h"

#include "eventwait.h"
#include "loudness.h"
#include "peaks.h"
#include "standardizedurl.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

class Titlebar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before any launch: the switches are stored on disk, so a repeat left on by one
        // test would otherwise be the next one's starting state.
        AppTest::resetSettings();
        m_folder = TestEnvironment::makeFolder(QStringLiteral("titlebar"));
    }
    // Lets the queued refresh after a model change run.
    static void settle() { runPostedEvents(); }

    QString m_folder;
};

double alphaOf(const QColor& colour)
{
    // The colour keeps its alpha as an integer channel, so 0.45 does not come back exactly.
    // Callers compare within 0.01, far less than the 0.4 between the off and on tints.
    return colour.alphaF();
}

// One window goes through both palettes and all four switch combinations, so the tints must also
// return to the off value after having been on, as repeat does between the second and third case.
TEST_F(Titlebar, TintsFollowTheModelInLightAndDark)
{
    auto delegate = AppTest::launch();
    PlayerModel* model = delegate->model();
    TitlebarControls* controls = delegate->controls();
    ASSERT_NE(controls, nullptr);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The palette is set on the window alone; the strip has to pick it up from there, which
        // isDark() confirms before any tint is judged.
        delegate->window()->setPalette(Palette::applicationPalette(dark));
        settle();
        ASSERT_EQ(controls->isDark(), dark);
        const QColor base = dark ? QColor(Qt::white) : QColor(Qt::black);
        struct Case {
            bool repeat;
            bool keep;
        };
        // The two mixed cases show that the switches are independent: with repeat on and keep off,
        // repeat must read 0.85 while keep stays at 0.45.
        for (const Case c :
             {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
            model->setRepeatOn(c.repeat);
            model->setKeepPosition(c.keep);
            settle();
            // rgb() leaves the alpha out, so this compares only the base tone, black or white. The
            // opacity that tells on from off is checked separately below.
            for (TitlebarButton* button :
                 {controls->infoButton(), controls->repeatButton(), controls->keepButton()})
                EXPECT_EQ(button->tint().rgb(), base.rgb());
            EXPECT_NEAR(alphaOf(controls->infoButton()->tint()), 0.45, 0.01);
            EXPECT_NEAR(alphaOf(controls->repeatButton()->tint()), c.repeat ? 0.85 : 0.45, 0.01);
            EXPECT_NEAR(alphaOf(controls->keepButton()->tint()), c.keep ? 0.85 : 0.45, 0.01);
            EXPECT_EQ(controls->repeatButton()->isChecked(), c.repeat);
            EXPECT_EQ(controls->keepButton()->isChecked(), c.keep);
        }
    }
}

// WCAG AA on the window's background in both palettes: the icons 3:1 also while off, the
// time's both tones 4.5:1.
TEST(TitlebarContrast, IconsAndTimeStandOutFromTheBackground)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QColor background = Palette::background(Palette::applicationPalette(dark));
        const QColor base = dark ? QColor(Qt::white) : QColor(Qt::black);
        // The tone is passed on translucent together with the background it lies on, because the
        // same alpha gives a different ratio in the light and in the dark palette.
        auto contrast = [&](double alpha) {
            return Palette::contrastRatio(Palette::withOpacity(base, alpha), background);
        };
        EXPECT_GE(contrast(TitlebarControls::infoAlpha), 3);
        EXPECT_GE(contrast(TitlebarControls::offAlpha), 3);
        EXPECT_GE(contrast(TitlebarControls::elapsedAlpha), 4.5);
        EXPECT_GE(contrast(TitlebarControls::totalAlpha), 4.5);
        // On and off still tell apart at a glance.
        EXPECT_GE(TitlebarControls::onAlpha - TitlebarControls::offAlpha, 0.3);
    }
}

// Each switch is turned on by one means and off by the other: repeat by click and then by key,
// keep by key and then by click. Both ways must therefore toggle the same model state.
TEST_F(Titlebar, ButtonsAndKeysFlipTheModelAndTheTintsFollowIt)
{
    auto delegate = AppTest::launch();
    PlayerModel* model = delegate->model();
    TitlebarControls* controls = delegate->controls();
    PlayerWindow* window = delegate->window();
    window->activateWindow();
    // Shortcuts with window scope fire only in the active window, so the keys below are sent once
    // the window system has confirmed the activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    QTest::mouseClick(controls->repeatButton(), Qt::LeftButton);
    EXPECT_TRUE(model->repeatOn());
    // The next check reads the settings file and not the model, so pending writes have to reach
    // the disk first.
    Settings().flush();
    EXPECT_EQ(AppTest::storedOnDisk(QStringLiteral("repeat")), "true");
    QTest::keyClick(window, Qt::Key_K);
    EXPECT_TRUE(model->keepPosition());
    settle();
    EXPECT_NEAR(alphaOf(controls->repeatButton()->tint()), 0.85, 0.01);
    EXPECT_NEAR(alphaOf(controls->keepButton()->tint()), 0.85, 0.01);

    QTest::keyClick(window, Qt::Key_R);
    QTest::mouseClick(controls->keepButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->repeatOn());
    EXPECT_FALSE(model->keepPosition());
    EXPECT_NEAR(alphaOf(controls->repeatButton()->tint()), 0.45, 0.01);
    EXPECT_NEAR(alphaOf(controls->keepButton()->tint()), 0.45, 0.01);
}

TEST_F(Titlebar, TimeLabelShowsElapsedAndTotalInTwoTonesAndHidesWithoutAFile)
{
    auto delegate = AppTest::launch();
    PlayerModel* model = delegate->model();
    TitlebarControls* controls = delegate->controls();
    TimeLabel* label = controls->timeLabel();
    settle();
    // Nothing has been opened yet, so there is no time to show and the published width covers the
    // buttons alone: 54 + 20 + 14 = 88.
    EXPECT_TRUE(label->isHidden());
    // Three buttons 18 wide, 10 apart, and the close button's margin on the right.
    EXPECT_DOUBLE_EQ(model->controlsWidth(), 3 * 18 + 2 * 10 + 14);

    openAndWait(*model, AppTest::writeTone(m_folder, QStringLiteral("three minutes.wav"), 180));

    // Paused before the seek so that the position stands still: 65 seconds must read exactly 1:05,
    // and playback would move it on.
    model->pause();
    model->seek(65);
    settle();
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("1:05 / 3:00"));
    EXPECT_NEAR(label->strongColour().alphaF(), 0.85, 0.01);
    EXPECT_NEAR(label->weakColour().alphaF(), 0.6, 0.01);
    // QRect::right() is left + width - 1, so one is added to get the edge that touches the
    // window's width.
    EXPECT_EQ(controls->geometry().right() + 1, delegate->window()->width());
    // The published width runs from the strip's left edge to the window's right edge, so it
    // includes the margin beside the last button.
    EXPECT_DOUBLE_EQ(model->controlsWidth(),
                     delegate->window()->width() - controls->geometry().left());
    // With the label shown there is a third gap of 10, and the label itself must add more than 40:
    // 54 + 30 + 14 + 40 = 138 is the lower bound.
    EXPECT_GT(model->controlsWidth(), 3 * 18 + 3 * 10 + 14 + 40);

    // Every digit takes the same width: the label keeps its width while the time runs.
    const int width = label->width();
    // These read 1:01, 1:51 and 2:58, which mixes narrow and wide digits. With proportional digits
    // the widths would differ.
    for (const double at : {61.0, 111.0, 178.0}) {
        model->seek(at);
        settle();
        EXPECT_EQ(label->width(), width) << label->text().toStdString();
    }

    // A file that is no audio takes the place of the loaded one. The label must hide again and the
    // width fall back to 88, not keep the values of the previous file.
    const QString bogus = QDir(m_folder).filePath(QStringLiteral("not audio.wav"));
    TestEnvironment::writeFile(bogus, "not audio");
    openAndWait(*model, QUrl::fromLocalFile(bogus));

    settle();
    EXPECT_TRUE(label->isHidden());
    EXPECT_DOUBLE_EQ(model->controlsWidth(), 3 * 18 + 2 * 10 + 14);
}

TEST_F(Titlebar, TimeLabelTellsTheLoudnessAndMarksLevelMatching)
{
    auto delegate = AppTest::launch();
    PlayerModel* model = delegate->model();
    TitlebarControls* controls = delegate->controls();
    TimeLabel* label = controls->timeLabel();
    const QUrl url = AppTest::writeTone(m_folder, QStringLiteral("loudness.wav"), 30);
    openAndWait(*model, url);

    model->pause();
    model->seek(5);
    // The loudness is not there as soon as the file is open, so the test waits until the model has
    // a value under the file's standardized path.
    ASSERT_TRUE(waitFor([&] { return model->loudnessOf(standardizedPath(url)).has_value(); }));
    settle();
    // The expected text comes from measuring the same file here, so the test needs no fixed
    // loudness figure. The peak is known beforehand: 20 * log10(0.1) = -20 dB.
    const std::optional<Loudness> measured = computePeaksAndLoudness(url.toLocalFile(), 1).loudness;
    ASSERT_TRUE(measured);
    const QString levels = formatLoudness(*measured);
    // A sine of amplitude 0.1: its true peak is its level.
    EXPECT_TRUE(levels.endsWith(QStringLiteral(", -20.0 dBTP"))) << levels.toStdString();
    EXPECT_EQ(label->toolTip(), levels);
    EXPECT_TRUE(label->mark().isEmpty());
    // The same interface is asked again after level matching is switched on, so its name and
    // description must follow the label's current state.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Description), label->toolTip());

    // The label lets the mouse through; the strip shows its tooltip over it.
    QHelpEvent help(QEvent::ToolTip, label->geometry().center(),
                    controls->mapToGlobal(label->geometry().center()));
    // sendEvent delivers at once, so the tooltip can be checked without a wait. The position is in
    // the strip's coordinates, because a child's geometry is relative to its parent.
    QApplication::sendEvent(controls, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), label->toolTip());
    QToolTip::hideText();

    // Kept for two comparisons: the mark must make the label wider, and once it is gone the label
    // must be back at exactly this width.
    const int width = label->width();
    model->setLevelMatch(true);
    settle();
    EXPECT_EQ(label->mark(), QStringLiteral("="));
    EXPECT_EQ(label->text(), QStringLiteral("0:05 / 0:30"));
    EXPECT_EQ(accessible->text(QAccessible::Name),
              QStringLiteral("0:05 / 0:30, level matching on"));
    EXPECT_EQ(accessible->text(QAccessible::Description),
              QStringLiteral("level matching on, ") + levels);
    EXPECT_GT(label->width(), width);
    EXPECT_EQ(controls->geometry().right() + 1, delegate->window()->width());

    QTest::keyClick(delegate->window(), Qt::Key_L);
    settle();
    EXPECT_FALSE(model->levelMatch());
    EXPECT_TRUE(label->mark().isEmpty());
    EXPECT_EQ(label->width(), width);
}

// Counts the events that move or resize a widget, or ask for a layout.
class GeometryEvents : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Layout requests count too, since a label that asks for a new layout on every tick does
        // work even when the result is the same geometry.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
            event->type() == QEvent::LayoutRequest)
            ++count;
        // Returning false lets the event go on to the widget. Returning true would swallow resizes
        // and change the very layout being observed.
        return false;
    }
};

TEST_F(Titlebar, ControlsWidthIsPublishedOncePerRealChangeAndTicksMoveNothing)
{
    auto delegate = AppTest::launch();
    PlayerModel* model = delegate->model();
    TitlebarControls* controls = delegate->controls();
    PlayerWindow* window = delegate->window();
    // The tone lasts 11:00 whatever its name says, so the seek to 600 seconds further down lies
    // inside the file and the total keeps its width.
    openAndWait(*model, AppTest::writeTone(m_folder, QStringLiteral("ten minutes.wav"), 660));

    model->pause();
    model->seek(30);
    settle();
    // The right margin is the close button's distance from the left edge.
    EXPECT_EQ(controls->rightInset(), window->closeButton()->x());

    QSignalSpy published(model, &PlayerModel::controlsWidthChanged);
    GeometryEvents geometry;
    for (QWidget* widget :
         {static_cast<QWidget*>(controls), static_cast<QWidget*>(controls->timeLabel())})
        widget->installEventFilter(&geometry);
    // What the start left to do (the window's height rule, its animation) ends first.
    ASSERT_TRUE(waitFor([&] { return !delegate->windowSizer()->isSettingHeight(); }))
        << "the height rule's resizes did not end";
    // Events still queued from the start are run before both counters are cleared, so that what is
    // counted from here on comes from the seeks.
    settle();
    geometry.count = 0;
    published.clear();

    // Times of the same width, as the tick publishes them: nothing moves, nothing is published.
    for (int second = 31; second < 60; ++second) {
        // 29 seeks, from 0:31 to 0:59: the text changes each time but keeps its number of digits.
        model->seek(second);
        settle();
    }
    EXPECT_EQ(geometry.count, 0);
    EXPECT_EQ(published.count(), 0);

    // A wider window keeps the strip's width.
    const int wider = window->width() + 140;
    window->resize(wider, window->height());
    // The X server reports the new size: a wait for it.
    EXPECT_TRUE(waitFor([&] {
        // Both are needed: the window can have its new width before the strip has been moved to
        // the new right edge.
        return window->width() == wider && controls->geometry().right() + 1 == wider;
    })) << "the controls do not reach the right edge of the wider window";
    EXPECT_EQ(published.count(), 0);

    // 9:59 to 10:00 widens the label: one publication, and the refresh it causes finds the
    // same width.
    model->seek(599);
    settle();
    // Taken after 9:59 has settled, so a publication caused by that seek does not count towards
    // the one expected for 10:00.
    const int before = published.count();
    model->seek(600);
    settle();
    // The first settle runs the refresh for the new time, the second whatever that publication
    // queued. A refresh that published again would make the count before + 2.
    settle();
    EXPECT_EQ(published.count(), before + 1);
    EXPECT_DOUBLE_EQ(model->controlsWidth(), window->width() - controls->geometry().left());
}

QStringList labelTexts(QWidget* widget)
{
    QStringList texts;
    // findChildren searches the whole tree below the widget, so labels nested in inner containers
    // are found as well.
    for (QLabel* label : widget->findChildren<QLabel*>())
        texts.append(label->text());
    return texts;
}

TEST_F(Titlebar, InfoPopupOpensUnderTheButtonWithItsTextsAndClosesOnEverything)
{
    auto delegate = AppTest::launch();
    TitlebarControls* controls = delegate->controls();
    InfoView* info = controls->infoView();
    PlayerWindow* window = delegate->window();
    // At the top of the test's small screen, so that the popup has the room to open under it.
    window->move(window->x(), window->screen()->availableGeometry().top());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    QTest::mouseClick(controls->infoButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return info->isVisible(); }));
    const QPoint buttonBottom =
        controls->infoButton()->mapToGlobal(QPoint(0, controls->infoButton()->height()));
    // The popup is a window of its own, so its geometry is in screen coordinates; the button's
    // lower edge was mapped to them for this comparison.
    EXPECT_GE(info->geometry().top(), buttonBottom.y());

    EXPECT_EQ(info->versionLabel()->text(),
              QStringLiteral("version " TOLVANE_VERSION " \u00B7 made by pellamoor"));
    // An empty version leaves just the two spaces around its place; the rest of the line stays the
    // same.
    EXPECT_EQ(InfoView::versionLine(QString()),
              QStringLiteral("version  \u00B7 made by pellamoor"));
    EXPECT_TRUE(info->link()->text().contains(QStringLiteral("href=\"https://pellamoor.com\"")));
    // Which text is right depends on the desktop the test runs on, so the expectation asks for the
    // current state instead of changing it.
    EXPECT_EQ(info->defaultPlayerButton()->text(),
              DefaultPlayerStatus::shared().isDefault()
                  ? QStringLiteral("revert default audio player")
                  : QStringLiteral("make default audio player"));
    const QStringList texts = labelTexts(info);
    const char* const shown[] = {"tolvane player",
                                 "space",
                                 "play / pause",
                                 "\u21E7\u2190  \u21E7\u2192",
                                 "ctrl+o",
                                 "open file (folder open: show in file manager)",
                                 "show in file manager (folder list)",
                                 "ctrl+w  ctrl+q",
                                 "quit",
                                 "click / drag",
                                 "seek on the waveform",
                                 "[  ]",
                                 "loop start / end here (again: unset)",
                                 "\\",
                                 "clear the loop",
                                 "l",
                                 "level matching on / off",
                                 "s",
                                 "spectrogram / waveform",
                                 "1 \u2026 5  0",
                                 "rate 1 to 5 stars / clear the rating",
                                 "delete  ctrl+z",
                                 "move to trash / undo"};
    for (const char* text : shown)
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    // The texts above are only a selection, so the number of entries is checked on its own; adding
    // or removing a shortcut means changing it here.
    EXPECT_EQ(InfoView::shortcuts().size(), 18);
    // The key column is right-aligned, at least 72 wide: its texts end at one x, the widest
    // shown whole.
    QList<int> rightEdges;
    for (QLabel* label : info->findChildren<QLabel*>()) {
        if (label->text() == QLatin1String("space") ||
            label->text() == QLatin1String("ctrl+w  ctrl+q")) {
            rightEdges.append(label->geometry().right());
            EXPECT_GE(label->width(), 72);
            // A label narrower than its size hint would cut its text. This matters for the longer
            // key text, while the 72 above matters for the short one.
            EXPECT_GE(label->width(), label->sizeHint().width());
            EXPECT_TRUE(label->alignment() & Qt::AlignRight);
        }
    }
    // Stops here unless each of the two texts was found exactly once, since the next line reads
    // both entries by index.
    ASSERT_EQ(rightEdges.size(), 2);
    EXPECT_EQ(rightEdges[0], rightEdges[1]);

    // The info button again closes it, and the press does not open it anew. Clicks go
    // through the window system, as the desktop's would: the open popup takes them first.
    const QPoint onButton = controls->infoButton()->mapTo(window, QPoint(9, 9));
    // (9, 9) is the middle of a button 18 wide. The point is in window coordinates because the
    // click goes to the native window and not to the button.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onButton);
    settle();
    EXPECT_FALSE(info->isVisible());

    // Escape closes it.
    QTest::mouseClick(controls->infoButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return info->isVisible(); }));
    QTest::keyClick(info, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !info->isVisible(); }));

    // So does a click elsewhere in the window (left of the popup, which lies inside the
    // window's right part).
    QTest::mouseClick(controls->infoButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return info->isVisible(); }));
    const QPoint elsewhere(40, 90);
    // The click only proves something if it lands outside the popup. The point is mapped to the
    // screen first, as the popup's geometry is given there.
    ASSERT_FALSE(info->geometry().contains(window->mapToGlobal(elsewhere)));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, elsewhere);
    EXPECT_TRUE(waitFor([&] { return !info->isVisible(); }));

    // The menu's "about tolvane player" opens and closes it like the button.
    QAction* about = delegate->menu()->actions().constFirst();
    // The action is taken by position, so its text is checked before it is triggered; a reordered
    // menu fails here and does not run some other action.
    ASSERT_EQ(about->text(), QStringLiteral("about tolvane player"));
    about->trigger();
    EXPECT_TRUE(waitFor([&] { return info->isVisible(); }));
    about->trigger();
    EXPECT_TRUE(waitFor([&] { return !info->isVisible(); }));
}

// Where the popup goes: under the button inside the window across where it is no wider, and
// never off the screen.
TEST(InfoPopupPlace, StaysInsideTheWindowAcrossAndOnTheScreen)
{
    // Half the popup's width is 180, and 4 lie between button and popup. "right end": the button's
    // centre 809 - 180 = 629 would end at 989, past the window's edge at 860, so x becomes 500; y
    // is 114 + 18 + 4 = 136.
    const QSize popup(360, 400);
    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        const char* name;
        QRect button;
        QRect window;
        // Set per case because the last one needs a lower screen. With 680 in height, below would
        // end at 322 + 400 = 722 and above would start at 300 - 404 = -104, so the popup is pushed
        // up to 280.
        QRect screen;
        QPoint expected;
    };
    for (const Case& c : {
             // Centred under the button it would overhang the window's right edge: moved in.
             Case{"right end", QRect(800, 114, 18, 18), QRect(300, 100, 560, 122), screen,
                  QPoint(860 - 360, 136)},
             Case{"middle", QRect(571, 114, 18, 18), QRect(300, 100, 560, 122), screen,
                  QPoint(580 - 180, 136)},
             // Wider than the window: centred on the button, within the screen.
             Case{"narrow window", QRect(1240, 114, 18, 18), QRect(900, 100, 380, 122), screen,
                  QPoint(1280 - 360, 136)},
             Case{"no room below", QRect(800, 900, 18, 18), QRect(300, 886, 560, 122), screen,
                  QPoint(500, 900 - 4 - 400)},
             Case{"no room above or below", QRect(800, 300, 18, 18), QRect(300, 286, 560, 122),
                  QRect(0, 0, 1280, 680), QPoint(500, 680 - 400)},
         })
        EXPECT_EQ(InfoView::placeUnder(c.button, popup, c.window, c.screen), c.expected) << c.name;
}

TEST_F(Titlebar, MenuKeyAndShiftF10OpenTheMenu)
{
    auto delegate = AppTest::launch();
    PlayerWindow* window = delegate->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QMenu* menu = delegate->menu();
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        // The key click has to return while the menu is open; a menu that blocked until it was
        // closed would hold the test here.
        QTest::keyClick(window, key, modifiers);
        EXPECT_TRUE(waitFor([&] { return menu->isVisible(); })) << key;
        // Closed, and waited for, so that the second key starts from a hidden menu and has to open
        // it itself.
        menu->close();
        EXPECT_TRUE(waitFor([&] { return !menu->isVisible(); }));
    }
}

} // namespace
