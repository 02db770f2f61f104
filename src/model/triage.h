#pragma once

#include "filetrash.h"

#include "fileinfo.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class FileOperations;
class PlayerModel;

// Going through a folder's takes: moveToTrash() sends the loaded file to the desktop's trash
// (FileTrash) and goes on with the next file of its folder, the previous one after the last,
// nothing (the empty state) after the only one; undo() puts the file trashed last back at its
// original path, lists it again and opens it, and goes back through every file trashed in this
// run, newest first. The one place that turns trashing into steps: it calls the model's open()
// and unload(), and has the model forget the file at once (its row, its neighbour player, its
// loudness), so a trashed file is never played or prepared again, and the folder of 20,000
// files is not scanned for it.
//
// The moves run on the FileOperations thread; what follows happens when they return, and only
// for the file they were about: one that is no longer loaded by then leaves the list without
// a step; one whose folder is not listed yet plays on until it is (folderListed), then the
// file after its name goes on. Where there is no trash, or the original path is taken on the way
// back, the model says so (notice) and nothing moves; a file not put back stays in the trash and
// leaves the undo list. GUI thread; the model owns it.
class Triage : public QObject {
    Q_OBJECT

public:
    Triage(PlayerModel& model, FileOperations& operations);
    ~Triage() override;

    void moveToTrash();
    void undo();
    bool canUndo() const { return !m_undo.empty(); }
    // A scan of the loaded file's folder has been applied.
    void folderListed();

    // The texts the model is told, for a file of this name.
    static QString noTrashText(const QString& name);
    static QString notTrashedText(const QString& name);
    static QString takenText(const QString& name);
    static QString notRestoredText(const QString& name);

Q_SIGNALS:
    void canUndoChanged(bool canUndo);

private:
    struct Record {
        QUrl url;
        QString key;
        std::optional<FileInfo> info; // as listed when it went
        FileTrash::Trashed trashed;
    };

    void trashed(const QUrl& url, const FileTrash::Moved& moved);
    void restored(const Record& record, FileTrash::Outcome outcome);
    // Opens next, or unloads when there is none.
    void goOn(const QUrl& next);

    PlayerModel& m_model;
    FileOperations& m_operations;
    // Newest last.
    std::vector<Record> m_undo;
    // Keys on their way to the trash.
    QSet<QString> m_trashing;
    // The trashed file, still loaded, whose folder was not listed yet when it went.
    QString m_goOnAfter;
};
