/*
 * Turns one request to show a file into an asynchronous D-Bus call, with a plain "open the folder"
 * action as its fallback. reveal() works out the file and folder URLs first, then either falls
 * back at once when there is no session bus or leaves a watcher to choose the outcome when the
 * reply comes. Both outcomes report through revealed().
 */
#include "filemanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

FileManager::FileManager(QObject* parent)
    : QObject(parent), m_openFolder([](const QUrl& folder) { QDesktopServices::openUrl(folder); })
{}

void FileManager::setFolderOpener(FolderOpener opener)
{
    m_openFolder = std::move(opener);
}

void FileManager::setTimeout(int milliseconds)
{
    m_timeout = milliseconds;
}

void FileManager::reveal(const QUrl& file)
{
    if (!file.isLocalFile())
        return;
    const QFileInfo info(file.toLocalFile());
    const QUrl target = QUrl::fromLocalFile(info.absoluteFilePath());
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());

    // Captures the URLs by value, because it may run from the reply handler, long after reveal()
    // has returned.
    auto fallBack = [this, target, folder] {
        if (m_openFolder)
            m_openFolder(folder);
        Q_EMIT revealed(target, false);
    };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // No startup id: the desktop decides about focus.
    call << QStringList{target.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, m_timeout), this);
    // With this as context object and as the watcher's parent, a reply that comes after
    // destruction calls nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, target, fallBack] {
        watcher->deleteLater();
        if (watcher->isError())
            fallBack();
        else
            Q_EMIT revealed(target, true);
    });
}
