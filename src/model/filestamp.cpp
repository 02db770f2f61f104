/*
 * Makes a file's stamp from its current size and modification time, in seconds with a fraction;
 * empty when stat fails.
 */
#include "filestamp.h"

#include "folderscan.h"

#include <QFile>

#include <sys/stat.h>

QString fileStamp(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    const double modified = static_cast<double>(status.st_mtim.tv_sec) +
                            static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    return FolderScan::stamp(status.st_size, modified);
}
