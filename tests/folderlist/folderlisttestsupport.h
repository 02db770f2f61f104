#pragma once

#include "folderlistview.h"
#include "foldertablemodel.h"

#include "filelist.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include "eventwait.h"
#include "recordingservices.h"
#include "signaltone.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <memory>

namespace FolderListTest {

// A short quiet tone; the frequency tells files apart where sound matters.
inline QString writeTone(const QString& folder, const QString& name, double seconds = 1,
                         int rate = 8000, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                         double frequency = 440)
{
    ToneSpec spec;
    spec.sampleRate = rate;
    spec.channels = 1;
    spec.seconds = seconds;
    spec.frequency = frequency;
    spec.amplitude = 0.1;
    spec.format = format;
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(::writeTone(path, spec)) << path.toStdString();
    return path;
}

inline QUrl fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Presses at from and moves as a user starting a drag does: Qt's views begin a drag on the
// first move with the button held and start it once the pointer has gone the drag distance.
// Then lets go.
inline void pressAndDrag(QWidget* viewport, QPoint from)
{
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    const QPoint to = from + QPoint(QApplication::startDragDistance() + 20, 0);
    for (const QPoint at : {from + QPoint(1, 0), to}) {
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
}

// The real model (with a Now Playing recorder that shows opens and restarts apart), a
// top-level window holding one folder list at a given size, and a revealer that records.
class ListFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        list.reset();
        window.reset();
        model.setNowPlayingCenter(nullptr);
    }

    // Opens the file, waits until its folder is scanned, then shows a new list.
    void openAndShow(const QString& path, QSize size = QSize(560, 208))
    {
        model.open(fileUrl(path));
        ASSERT_TRUE(model.error().isEmpty()) << model.error().toStdString();
        ASSERT_TRUE(waitFor([&] {
            return FileList(model.folderFiles()).indexOf(standardizedPath(fileUrl(path))) >= 0;
        }));
        show(size);
    }

    void show(QSize size = QSize(560, 208))
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        list = std::make_unique<FolderListView>(&model, window.get());
        list->setGeometry(0, 0, size.width(), size.height());
        list->setRevealer([this](const QUrl& file) { revealed.append(file); });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The list fills itself from the model's current values on the next turn.
        ASSERT_TRUE(waitFor([&] { return rows() == model.folderFiles().size(); }));
    }

    FolderTable* table() const { return list->table(); }
    FolderTableModel* tableModel() const { return list->controller()->tableModel(); }
    qsizetype rows() const { return tableModel()->rowCount(); }
    QString cell(int row, int column) const
    {
        return tableModel()->index(row, column).data().toString();
    }
    QStringList names() const
    {
        QStringList names;
        for (int row = 0; row < rows(); ++row)
            names.append(cell(row, FolderTableModel::NameColumn));
        return names;
    }
    int selectedRow() const
    {
        const QModelIndexList selected = table()->selectionModel()->selectedRows();
        return selected.size() == 1 ? selected.first().row() : -1;
    }
    // The centre of a row's name cell, in the viewport.
    QPoint rowCentre(int row) const
    {
        return table()->visualRect(tableModel()->index(row, 0)).center();
    }
    size_t count(NowPlayingCenter::Jump jump) const
    {
        size_t n = 0;
        for (const auto& jumped : nowPlaying.jumps)
            n += jumped.jump == jump ? 1 : 0;
        return n;
    }

    RecordingNowPlaying nowPlaying;
    PlayerModel model{&nowPlaying};
    std::unique_ptr<QWidget> window;
    std::unique_ptr<FolderListView> list;
    QList<QUrl> revealed;
};

} // namespace FolderListTest
