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
        QStringLiteral("move to trash Del"),
        QStringLiteral("undo move to trash Ctrl+Z"),
        QStringLiteral("-"),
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
