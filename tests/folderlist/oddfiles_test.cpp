#include "folderlisttestsupport.h"
#include "openandwait.h"

#include "playerview.h"

#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QPointer>

#include <cstdio>

using namespace FolderListTest;

namespace {

// Names that are awkward to show or to handle, and files that go away while listed.
class OddFiles : public ListFixture {
protected:
    void SetUp() override
    {
        folder = TestEnvironment::makeFolder(QStringLiteral("odd"));
        first = writeTone(folder, QStringLiteral("0 first.wav"));
        spaced = writeTone(folder, QStringLiteral("with  two spaces .wav"));
        newline = writeTone(folder, QStringLiteral("new\nline.wav"));
        // 255 bytes, the longest name a Linux file system takes.
        longest = writeTone(folder, QString(251, QLatin1Char('x')) + QStringLiteral(".wav"));
        ASSERT_EQ(QFile::encodeName(QFileInfo(longest).fileName()).size(), 255);
        // Bytes that are no UTF-8: made under a plain name, then renamed byte for byte.
        const QString plain = writeTone(folder, QStringLiteral("plain.wav"));
        invalid = QFile::encodeName(folder) + "/bad \xff\xfe name.wav";
        ASSERT_EQ(std::rename(QFile::encodeName(plain).constData(), invalid.constData()), 0);
    }

    void TearDown() override
    {
        ListFixture::TearDown();
        // Qt cannot name it to remove it with the rest of the test's folders.
        std::remove(invalid.constData());
    }

    QString folder, first, spaced, newline, longest;
    QByteArray invalid;
};

TEST_F(OddFiles, AreListedAsTheScanFindsThem)
{
    openAndShow(first);
    QStringList listed;
    for (const QUrl& url : model.folderFiles())
        listed.append(url.fileName());
    EXPECT_EQ(names(), listed);
    for (const QString& path : {first, spaced, newline, longest})
        EXPECT_TRUE(names().contains(QFileInfo(path).fileName())) << path.toStdString();
    EXPECT_EQ(selectedRow(), 0);
}

TEST_F(OddFiles, AFileGoneWhileListedFailsToOpenAndCanBeDraggedAndRevealedHarmlessly)
{
    openAndShow(first);
    // Not the neighbour of the loaded file, which is prepared in advance and would still play.
    const int row = static_cast<int>(names().indexOf(QFileInfo(spaced).fileName()));
    ASSERT_GE(row, 2);
    ASSERT_TRUE(QFile::remove(spaced));

    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(row));
    ASSERT_TRUE(openEnded(model));
    EXPECT_TRUE(model.url().isEmpty());
    EXPECT_FALSE(model.error().isEmpty());
    ASSERT_TRUE(waitFor([&] { return selectedRow() == -1; }));

    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(row));
    EXPECT_EQ(revealed, QList<QUrl>{fileUrl(spaced)});

    // Dragged as it is listed; the destination finds nothing, and the list stays as it was.
    QList<QUrl> dragged;
    table()->setDragLoop([&](QDrag& drag, Qt::DropActions) {
        dragged = drag.mimeData()->urls();
        return Qt::IgnoreAction;
    });
    table()->selectRow(row);
    pressAndDrag(table()->viewport(), rowCentre(row));
    EXPECT_EQ(dragged, QList<QUrl>{fileUrl(spaced)});
    EXPECT_EQ(rows(), model.folderFiles().size());
}

// Inside the player view a failed open takes the folder section away while the list is
// still handling the click that caused it.
TEST_F(OddFiles, AClickThatUnloadsThePlayerRemovesTheListSafely)
{
    model.setShowFolder(true);
    openAndWait(model, fileUrl(first));

    ASSERT_TRUE(waitFor([&] { return model.folderFiles().size() >= 4; }));
    PlayerView view(&model);
    view.setFolderListFactory(
        [this](QWidget* parent) { return new FolderListView(&model, parent); });
    view.resize(560, 330);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* shown = qobject_cast<FolderListView*>(view.folderList());
    ASSERT_NE(shown, nullptr);
    FolderTable* table = shown->table();
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == model.folderFiles().size(); }));

    // Not the neighbour of the loaded file, which is prepared in advance and would still play.
    const int row = static_cast<int>(model.folderFiles().indexOf(fileUrl(longest)));
    ASSERT_GE(row, 2);
    ASSERT_TRUE(QFile::remove(longest));
    QPointer<FolderListView> list = shown;
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(row, 0)).center());
    ASSERT_TRUE(openEnded(model));
    EXPECT_TRUE(model.url().isEmpty());
    EXPECT_EQ(view.folderList(), nullptr);
    EXPECT_TRUE(waitFor([&] { return list.isNull(); }));
    model.setShowFolder(false);
}

} // namespace
