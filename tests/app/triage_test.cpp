/*
 * Runs the launched application through rating, trashing and restoring a file, and checks that its
 * views agree on the outcome. The fixture makes a folder of three recordings and opens the middle
 * one, so trashing it leaves a next file to move on to. Keys go to the focused widget as real
 * input would. Results are then read from the widgets, the accessible interfaces, the D-Bus
 * service and the disk. Steps that may finish later are polled with waitFor; plain expectations
 * after them rely on the state having settled.
 */
#include "apptestsupport.h"
#include "bustestsupport.h"

#include "mprisservice.h"
#include "noticebanner.h"
#include "ratinglabel.h"
#include "titlebarcontrols.h"

#include "folderlistview.h"
#include "foldertablemodel.h"
#include "playerview.h"
#include "timelabel.h"

#include "filerating.h"
#include "standardizedurl.h"
#include "triage.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <memory>

namespace {

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// XDG_DATA_HOME must point at a scratch location, because SetUp deletes this folder recursively.
QString trashFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

// A file that cannot be opened gives an empty array, the same as an empty file, so compare against
// bytes known to be non-empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The launched application on three takes, b.wav loaded, its window active.
class TriageApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings and trash are cleared before the launch, so that neither a stored option nor a
        // b.wav trashed by an earlier test affects this one.
        AppTest::resetSettings();
        QDir(trashFolder()).removeRecursively();
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("triage app"));
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            urls.append(AppTest::writeTone(folder, QString::fromLatin1(name), 4));
        // Only b.wav is passed in; a.wav and c.wav have to come from the model's own listing of
        // the folder, which the last wait checks.
        delegate = AppTest::launch({urls[1]});
        window = delegate->window();
        window->activateWindow();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(waitFor([&] { return model().folderFiles().size() == 3; }));
    }
    void TearDown() override { delegate.reset(); }

    PlayerModel& model() const { return *delegate->model(); }
    RatingLabel* stars() const { return delegate->controls()->ratingLabel(); }
    // The interface belongs to Qt's accessibility cache, so callers must not delete it.
    QAccessibleInterface* accessible(QWidget* widget) const
    {
        return QAccessible::queryAccessibleInterface(widget);
    }
    // Types a key where the window's keyboard focus is, as the user would.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Looked up at each key, since focus can move between keys; without a focused widget the
        // window itself gets the key.
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(focus, key, modifiers);
    }

    QList<QUrl> urls;
    std::unique_ptr<AppDelegate> delegate;
    // Borrowed from the delegate, and dangling once TearDown has reset it.
    PlayerWindow* window = nullptr;
};

// What the keys do shows alike in the title row, to a screen reader, on MPRIS and in the folder
// list. The screen reader's view is read in-process here, through the accessible interfaces
// that Qt's AT-SPI bridge serves; the end-to-end tests read it over the real bus.
TEST_F(TriageApp, ARatingKeyShowsInTheTitleRowToAScreenReaderOnMprisAndInTheList)
{
    model().setShowFolder(true);
    auto* view = static_cast<PlayerView*>(window->content());
    ASSERT_TRUE(waitFor([&] { return view->folderList() != nullptr; }));
    auto* list = static_cast<FolderListView*>(view->folderList());
    BusProbe probe(MprisService::serviceName, MprisService::objectPath);
    // Fetches the property anew at each call. The nested map arrives as a QDBusArgument and has to
    // be unpacked with qdbus_cast before keys can be looked up.
    const auto metadata = [&] {
        return qdbus_cast<QVariantMap>(
            probe.get(playerInterface, QStringLiteral("Metadata")).value<QDBusArgument>());
    };
    EXPECT_FALSE(stars()->isVisible());

    type(Qt::Key_4);
    ASSERT_TRUE(waitFor([&] { return stars()->isVisible(); }));
    // Ratings count half stars: key 4 gives 8, which reads as "4 stars" and goes out on MPRIS as 8
    // / 10 = 0.8.
    EXPECT_EQ(stars()->rating(), 8);
    EXPECT_EQ(accessible(stars())->text(QAccessible::Name), QStringLiteral("4 stars"));
    EXPECT_EQ(accessible(stars())->role(), QAccessible::StaticText);
    EXPECT_EQ(metadata().value(QStringLiteral("xesam:userRating")).toDouble(), 0.8);
    // Row 1 is b.wav, the second of the three files. The table is polled because it may catch up
    // after the label.
    ASSERT_TRUE(waitFor([&] {
        return list->controller()->tableModel()->index(1, FolderTableModel::RatingColumn).data() ==
               QStringLiteral("4 stars");
    }));
    // The time keeps its place at the right end; the stars stand just before it.
    const QRect time = delegate->controls()->timeLabel()->geometry();
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1 to reach the first
    // pixel after the gap.
    EXPECT_EQ(stars()->geometry().right() + TitlebarControls::spacing + 1, time.left());

    type(Qt::Key_0);
    ASSERT_TRUE(waitFor([&] { return !stars()->isVisible(); }));
    // An unrated file has no rating entry at all, rather than one of 0.
    EXPECT_FALSE(metadata().contains(QStringLiteral("xesam:userRating")));
    // getxattr returns -1 once the attribute is gone, so clearing a rating has to remove it from
    // the file and not store a zero.
    ASSERT_TRUE(waitFor([&] {
        char value[8];
        return ::getxattr(QFile::encodeName(urls[1].toLocalFile()).constData(),
                          FileRating::attribute, value, sizeof value) < 0;
    }));
}

// Takes the same file to the trash and back twice, first by keys and then by the menu's actions,
// to show that both routes share one undo state.
TEST_F(TriageApp, DeleteAndCtrlZAreTheMenusItemsAndWorkFromTheFolderList)
{
    QAction* trash = delegate->moveToTrashAction();
    QAction* undo = delegate->undoMoveToTrashAction();
    EXPECT_EQ(trash->text(), QStringLiteral("move to trash"));
    EXPECT_EQ(undo->text(), QStringLiteral("undo move to trash"));
    EXPECT_TRUE(trash->isEnabled());
    EXPECT_FALSE(undo->isEnabled());
    // The folder list has the keyboard.
    model().setShowFolder(true);
    auto* view = static_cast<PlayerView*>(window->content());
    // type() sends keys to the focused widget, so the list must hold the focus before Delete is
    // pressed, or the test would not cover the list.
    ASSERT_TRUE(waitFor([&] {
        return view->folderList() && QApplication::focusWidget() &&
               view->folderList()->isAncestorOf(QApplication::focusWidget());
    }));
    const QByteArray bytes = contents(urls[1].toLocalFile());

    type(Qt::Key_Delete);
    // With b.wav gone the player moves on to the next file, c.wav.
    ASSERT_TRUE(waitFor([&] { return model().url() == urls[2]; }));
    EXPECT_FALSE(QFile::exists(urls[1].toLocalFile()));
    // The plain name can be expected because SetUp emptied the trash, leaving no older b.wav to
    // clash with.
    EXPECT_TRUE(QFile::exists(trashFolder() + QStringLiteral("/files/b.wav")));
    EXPECT_TRUE(undo->isEnabled());

    type(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return model().url() == urls[1]; }));
    EXPECT_EQ(contents(urls[1].toLocalFile()), bytes);
    // The single trashing has been undone, so nothing is left to undo.
    EXPECT_FALSE(undo->isEnabled());

    // Through the menu, as a click on its item does.
    trash->trigger();
    ASSERT_TRUE(waitFor([&] { return model().url() == urls[2]; }));
    undo->trigger();
    ASSERT_TRUE(waitFor([&] { return model().url() == urls[1]; }));

    // With nothing loaded there is nothing to trash.
    model().unload();
    // Checked without waiting: the action has to be disabled by the time unload() returns.
    EXPECT_FALSE(trash->isEnabled());
}

// Provokes a refused undo by putting another file where the trashed one was, then follows the
// message to the banner and the screen reader.
TEST_F(TriageApp, WhatTheModelTellsShowsInTheWindowAndAsAnAlert)
{
    const QString path = urls[1].toLocalFile();
    type(Qt::Key_Delete);
    // The original has to be gone before its path is written again, otherwise the write would
    // change the file about to be trashed.
    ASSERT_TRUE(waitFor([&] { return model().url() == urls[2]; }));
    ASSERT_TRUE(TestEnvironment::writeFile(path, "another file"));
    NoticeBanner* banner = delegate->noticeBanner();
    ASSERT_NE(banner, nullptr);
    // The banner exists while hidden; trashing alone must not bring it up.
    EXPECT_FALSE(banner->isVisible());

    type(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }));
    const QString told = Triage::takenText(QStringLiteral("b.wav"));
    EXPECT_EQ(banner->text(), told);
    EXPECT_EQ(accessible(banner)->text(QAccessible::Name), told);
    EXPECT_EQ(accessible(banner)->role(), QAccessible::AlertMessage);
    // Over the player area, inside the window.
    EXPECT_LE(banner->geometry().bottom(), 122);
    EXPECT_GE(banner->geometry().left(), 0);
    EXPECT_LE(banner->geometry().right(), window->width());
    // The undo must leave the newcomer's bytes as they are.
    EXPECT_EQ(contents(path), QByteArray("another file"));

    // A click puts it away.
    QTest::mouseClick(banner, Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
}

} // namespace
