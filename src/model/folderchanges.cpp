/*
 * Keeps one inotify descriptor for the object's life and at most one watch on it. Events reach
 * readEvents() through the socket notifier or directly from changed(), and both only set a flag
 * that stays set until settled() clears it. A watch of -1 makes changed() return true regardless
 * of that flag.
 */
#include "folderchanges.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                            IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

FolderChanges::FolderChanges(QObject* parent) : QObject(parent)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderChanges::readEvents);
}

FolderChanges::~FolderChanges()
{
    // The notifier goes first, so that it never monitors a closed descriptor.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderChanges::watch(const QString& folder)
{
    if (m_watch >= 0)
        ::inotify_rm_watch(m_fd, m_watch);
    m_watch = -1;
    m_folder = folder;
    m_changed = true;
    if (m_fd >= 0)
        m_watch =
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), events | IN_ONLYDIR);
}

bool FolderChanges::changed()
{
    readEvents();
    return m_changed || m_watch < 0;
}

void FolderChanges::readEvents()
{
    // Which file changed does not matter: a scan finds out. An overflowed queue, or the watch
    // gone with its folder, is a change too.
    alignas(inotify_event) char buffer[16384];
    while (m_fd >= 0) {
        // Non-blocking: an empty queue gives -1, which ends the loop.
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->wd == m_watch || (event->mask & IN_Q_OVERFLOW))
                m_changed = true;
            // The kernel has dropped the watch; forgetting it keeps changed() true even after
            // settled().
            if (event->wd == m_watch && (event->mask & IN_IGNORED))
                m_watch = -1;
            // Records vary in length: len counts the name bytes after the fixed header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
