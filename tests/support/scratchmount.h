#pragma once

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

// A file system of its own kind mounted for one test on a new folder of the work folder, for
// the behaviours that depend on the file system: "ramfs" keeps no user attributes (and GIO
// makes a trash at its top), "tmpfs" has no trash (GIO refuses system internal mounts).
// Mounting needs the right to (root, as the test machines run); where it is refused, path is
// empty and reason says why, for a skip. Unmounted when it goes, also while files are open.
class ScratchMount {
public:
    ScratchMount(const char* type, const QString& name)
    {
        const QString folder = TestEnvironment::makeFolder(name);
        if (::mount(type, QFile::encodeName(folder).constData(), type, 0, "mode=0755") != 0) {
            reason = QStringLiteral("cannot mount a %1 here (%2): the test needs the right to")
                         .arg(QString::fromLatin1(type), QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        path = folder;
    }
    ~ScratchMount()
    {
        if (!path.isEmpty())
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    QString path;
    QString reason;
};
