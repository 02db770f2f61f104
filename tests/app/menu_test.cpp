#include "apptestsupport.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(Menu, HasTheItemsWhoseFeaturesExistWithTheirShortcuts)
{
    AppTest::resetSettings();
    auto delegate = AppTest::launch();
    QStringList items;
    for (QAction* action : delegate->menu()->actions()) {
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QList<QUrl> revealed;
    delegate->setFileRevealer([&](const QUrl& url) { revealed.append(url); });
    delegate->model()->setShowFolder(true);

    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(revealed, QList<QUrl>{file});

    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(window->isMinimized());
}

} // namespace

TEST(Menu, TheSpectrogramItemSwitchesTheViewSaysWhatItWillDoAndIsRemembered)
{
    AppTest::resetSettings();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("menu-spectrogram"));
    const QUrl file = AppTest::writeTone(folder, QStringLiteral("a.wav"), 2);
    {
        auto delegate = AppTest::launch({file});
        QAction* item = nullptr;
        for (QAction* action : delegate->menu()->actions()) {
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
        item->trigger();
        delegate->applicationWillTerminate();
    }
    auto restarted = AppTest::launch({file});
    EXPECT_TRUE(restarted->model()->showSpectrogram());
    bool says = false;
    for (QAction* action : restarted->menu()->actions())
        says = says || action->text() == QLatin1String("show waveform");
    EXPECT_TRUE(says);
}
