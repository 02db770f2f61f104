#include "filetrash.h"

#include <QLoggingCategory>

#include <gio/gio.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcTrash, "tolvane.model.trash", QtCriticalMsg)

namespace FileTrash {

namespace {

struct GFileDeleter {
    void operator()(GFile* file) const { g_object_unref(file); }
};
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The top of the mount the folder is on: the last folder upwards on the same device.
QByteArray mountTop(QByteArray folder, dev_t device)
{
    while (folder != "/") {
        const QByteArray parent = folderOf(folder);
        struct stat status {};
        if (::stat(parent.constData(), &status) != 0 || status.st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

// The trash folders GIO may have put a file of this device in, as the trash's rules name them.
std::vector<QByteArray> trashFolders(const QByteArray& path, dev_t device)
{
    const QByteArray top = mountTop(folderOf(path), device);
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::getuid());
    return {QByteArray(g_get_user_data_dir()) + "/Trash", base + "/.Trash/" + uid,
            base + "/.Trash-" + uid};
}

// Finds the file of that inode among the trash folder's files; sets file and info.
bool findIn(const QByteArray& trash, Trashed& trashed)
{
    const QByteArray files = trash + "/files";
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(files.constData()));
    if (!dir)
        return false;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        // The listing's inode spares a stat of every other file in the trash.
        if (entry->d_ino != trashed.inode)
            continue;
        struct stat status {};
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            status.st_dev != trashed.device || status.st_ino != trashed.inode)
            continue;
        trashed.file = files + '/' + entry->d_name;
        trashed.info = trash + "/info/" + entry->d_name + ".trashinfo";
        return true;
    }
    return false;
}

} // namespace

Moved moveToTrash(const QByteArray& path)
{
    Moved moved;
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        moved.reason = QString::fromLocal8Bit(std::strerror(errno));
        return moved;
    }
    const std::unique_ptr<GFile, GFileDeleter> file(g_file_new_for_path(path.constData()));
    GError* raw = nullptr;
    if (!g_file_trash(file.get(), nullptr, &raw)) {
        const std::unique_ptr<GError, GErrorDeleter> error(raw);
        moved.outcome = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)
                            ? Outcome::NoTrash
                            : Outcome::Failed;
        moved.reason = QString::fromUtf8(error->message);
        qCDebug(lcTrash) << "not trashed:" << path << moved.reason;
        return moved;
    }
    moved.outcome = Outcome::Done;
    moved.trashed.original = path;
    moved.trashed.device = status.st_dev;
    moved.trashed.inode = status.st_ino;
    for (const QByteArray& trash : trashFolders(path, status.st_dev)) {
        if (findIn(trash, moved.trashed))
            break;
    }
    if (moved.trashed.file.isEmpty())
        qCWarning(lcTrash) << "trashed, but not found in the trash:" << path;
    return moved;
}

Outcome restore(const Trashed& trashed)
{
    struct stat status {};
    if (trashed.file.isEmpty() || ::lstat(trashed.file.constData(), &status) != 0 ||
        status.st_dev != trashed.device || status.st_ino != trashed.inode)
        return Outcome::Gone;
    if (::renameat2(AT_FDCWD, trashed.file.constData(), AT_FDCWD, trashed.original.constData(),
                    RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST)
            return Outcome::Taken;
        if (error == ENOENT || error == ENOTDIR)
            return Outcome::NoFolder;
        // A file system without the no-replace rename: looked at first, then moved.
        if (error != EINVAL && error != ENOSYS)
            return Outcome::Failed;
        if (::lstat(trashed.original.constData(), &status) == 0)
            return Outcome::Taken;
        if (::rename(trashed.file.constData(), trashed.original.constData()) != 0)
            return errno == ENOENT ? Outcome::NoFolder : Outcome::Failed;
    }
    // The trash's own record of the file, which would otherwise name a file it no longer has.
    if (::unlink(trashed.info.constData()) != 0)
        qCWarning(lcTrash) << "cannot remove" << trashed.info << std::strerror(errno);
    return Outcome::Done;
}

} // namespace FileTrash
