#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Files moved to the desktop's trash and back. GIO's g_file_trash moves a file to the
// freedesktop trash (the home trash, $XDG_DATA_HOME/Trash, for a file on the home folder's
// file system; on another one $topdir/.Trash/$uid or $topdir/.Trash-$uid), with a .trashinfo
// that names its original path and the time. The file is then found in the trash by its inode,
// which a move within one file system keeps. Putting it back renames it to its original path
// (so it comes back byte for byte, with its attributes and times), never over a file that has
// taken the place since, and removes its .trashinfo, as the trash's rules ask.
//
// Nothing here deletes a file: where no trash takes it (GIO refuses trashing on system internal
// mounts such as tmpfs, or cannot make a trash there), the file stays where it is. Paths are
// the bytes of the names. Blocking, for FileOperations' thread; any thread.
namespace FileTrash {

struct Trashed {
    QByteArray original; // the path it had
    QByteArray file;     // the file in the trash; empty when it could not be found there
    QByteArray info;     // its .trashinfo
    uint64_t device = 0;
    uint64_t inode = 0;
};

enum class Outcome {
    Done,
    NoTrash,  // no trash for that file system: nothing moved
    Failed,   // the move failed otherwise (permissions, the file is gone): nothing moved
    Taken,    // putting back: a file has the original path; it stays in the trash
    NoFolder, // putting back: the original folder is gone; it stays in the trash
    Gone,     // putting back: the file is no longer in the trash
};

struct Moved {
    Outcome outcome = Outcome::Failed;
    Trashed trashed;
    QString reason; // GIO's message when it failed, for the log
};

Moved moveToTrash(const QByteArray& path);
Outcome restore(const Trashed& trashed);

} // namespace FileTrash
