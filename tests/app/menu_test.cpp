/*
 * Checks the player's menu: which items it has and in what order, that their shortcuts work in the
 * window, and how shortcuts and dialog buttons are drawn. The tests launch a delegate, trigger its
 * actions or click keys in its window, and read the outcome from the model, the window or the
 * item's text. The spectrogram test also quits and launches again, to see that the choice is kept
 * in the settings.
 */
#include "apptestsupport.h"

#include "eventwait.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(Menu, HasTheItemsWhoseFeaturesExistWithTheirShortcuts)
{
    AppTest::resetSettings();
    auto delegate = AppTest::launch();
    QStringList items;
    for (QAction* action : delegate->menu()->actions()) {
        // An item without a shortcut still gets the space, which is why some expected entries end
        // in one. A separator is written as "-".
        items.append(action->isSeparator()
                         ? QStringLiteral("-")
                         : action->text() + QLatin1Char(' ') + action->shortcut().toString());
    }
    const QStringList expected{
        QStringLiteral("about tolvane player "),
        QStringLiteral("make default audio player "),
        QStringLiteral("-"),
        QStringLiteral("hide tolvane player Ctrl+H"),
        QStringLiteral("quit tolvane player Ctrl+Q"),
        QStringLiteral("-"),
        QStringLiteral("open\u2026 Ctrl+O"),
        QStringLiteral("close Ctrl+W"),
        QStringLiteral("-"),
        QStringLiteral("show spectrogram "),
        QStringLiteral("minimize Ctrl+M"),
    };
    EXPECT_EQ(items, expected);
}

TEST(Menu, ShortcutsWorkInTheWindowPastTheKeyMonitor)
{
    AppTest::resetSettings();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("menu"));
    const QUrl file = AppTest::writeTone(folder, QStringLiteral("a.wav"), 2);
    auto delegate = AppTest::launch({file});
    PlayerWindow* window = delegate->window();
    window->activateWindow();
    // Key clicks trigger a window's shortcuts only while that window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QList<QUrl> revealed;
    delegate->setFileRevealer([&](const QUrl& url) { revealed.append(url); });
    // With the folder list on, Ctrl+O reveals the loaded file instead of showing a dialog, and the
    // recorder above makes that visible.
    delegate->model()->setShowFolder(true);

    // Open runs once the key's event is done (it may show a modal dialog).
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return revealed == QList<QUrl>{file}; }));

    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(window->isMinimized());
}

} // namespace

// Menus read like the rest of the player: a shortcut shows as "ctrl+h", drawn exactly as an
// item that spells it so itself.
TEST(Menu, ShortcutsShowInLowerCase)
{
    auto delegate = AppTest::launch();
    QMenu spelled;
    QAction* shortcut = spelled.addAction(QStringLiteral("hide tolvane player"));
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    QMenu lowered;
    // Text after a tab is drawn in the shortcut column, so this menu shows the wanted spelling
    // without a real shortcut.
    lowered.addAction(QStringLiteral("hide tolvane player\tctrl+h"));
    // The platform's style alone, under the player's, spells it as Qt does.
    QMenu upper;
    auto* playerStyle = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(playerStyle, nullptr);
    // Goes around the player's style for this one menu, so its shortcut keeps Qt's own capital
    // letters.
    upper.setStyle(playerStyle->baseStyle());
    QAction* qtSpelling = upper.addAction(QStringLiteral("hide tolvane player"));
    qtSpelling->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    for (QMenu* menu : {&spelled, &lowered, &upper})
        menu->resize(240, menu->sizeHint().height());
    auto picture = [](QMenu& menu) {
        // One pixel format for all pictures, so that the comparison is about what was drawn.
        return menu.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const QImage shown = picture(spelled);
    EXPECT_EQ(shown, picture(lowered));
    // Without this check, the equality above would also hold if no shortcut were drawn at all.
    EXPECT_NE(shown, picture(upper)) << "the comparison tells cases apart";
}

// Dialogs' buttons carry their text only, as the window's own controls do.
TEST(Menu, TheAlertsButtonHasNoIcon)
{
    auto delegate = AppTest::launch();
    // The box is not shown; its standard button exists from construction on.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("some formats couldn't be set"),
                    QStringLiteral("some formats couldn't be set"), QMessageBox::Ok);
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->icon().isNull());
}

TEST(Menu, TheSpectrogramItemSwitchesTheViewSaysWhatItWillDoAndIsRemembered)
{
    AppTest::resetSettings();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("menu-spectrogram"));
    const QUrl file = AppTest::writeTone(folder, QStringLiteral("a.wav"), 2);
    {
        // The block ends the first delegate before the second is launched, as on a real restart.
        auto delegate = AppTest::launch({file});
        QAction* item = nullptr;
        for (QAction* action : delegate->menu()->actions()) {
            // Found by its first text. The pointer is kept, because the text changes with each
            // switch.
            if (action->text() == QLatin1String("show spectrogram"))
                item = action;
        }
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_TRUE(delegate->model()->showSpectrogram());
        EXPECT_EQ(item->text(), QStringLiteral("show waveform"));
        // The key does the same and the item follows.
        QTest::keyClick(delegate->window(), Qt::Key_S);
        EXPECT_FALSE(delegate->model()->showSpectrogram());
        EXPECT_EQ(item->text(), QStringLiteral("show spectrogram"));
        // The third switch leaves the spectrogram on, so what is saved differs from the state
        // after a reset.
        item->trigger();
        delegate->applicationWillTerminate();
    }
    // The settings are not reset here: the second launch has to find what the first one saved.
    auto restarted = AppTest::launch({file});
    EXPECT_TRUE(restarted->model()->showSpectrogram());
    bool says = false;
    // The item must offer the way back from the start, before anything has been switched.
    for (QAction* action : restarted->menu()->actions())
        says = says || action->text() == QLatin1String("show waveform");
    EXPECT_TRUE(says);
}
