#include "defaultplayer.h"

#include "defaultplayerstatus.h"
#include "glibptr.h"
#include "mimeappslist.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "settings.h"
#include "settingskeys.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcDefaults, "tolvane.app.defaults", QtCriticalMsg)

// The desktop may not have settled on the new defaults at once (other processes watch
// mimeapps.list): the menu and the button look again after this.
constexpr int secondRefreshMs = 500;

// The application GIO opens type with by default; null when none.
GObjectPtr<GAppInfo> defaultFor(const QString& type)
{
    return GObjectPtr<GAppInfo>(g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
}

QString idOf(GAppInfo* app)
{
    const char* id = app ? g_app_info_get_id(app) : nullptr;
    return id ? QString::fromUtf8(id) : QString();
}

// An installed application by its desktop file id; null when there is none. The id comes from
// the settings file: it is a name to look up, nothing else.
GObjectPtr<GAppInfo> installedApp(const QString& desktopID)
{
    if (desktopID.isEmpty() || !desktopID.endsWith(QLatin1String(".desktop")))
        return nullptr;
    return GObjectPtr<GAppInfo>(G_APP_INFO(g_desktop_app_info_new(desktopID.toUtf8().constData())));
}

bool setDefault(GAppInfo* app, const QString& type)
{
    GError* rawError = nullptr;
    const bool set = g_app_info_set_as_default_for_type(app, type.toUtf8().constData(), &rawError);
    const GErrorPtr error(rawError);
    if (!set)
        qCDebug(lcDefaults) << "could not set" << idOf(app) << "for" << type << ":"
                            << (error ? error->message : "");
    return set;
}

// Drops what the user's mimeapps.list says about type, so that the desktop's own choice
// returns. Where that choice would be this player again (it is registered in the user's data
// folder, which GIO ranks first), the next application the desktop ranks for the type takes
// its place; with no other one, the player stays.
bool giveBack(const QString& type)
{
    const QString ownID = DefaultPlayerStatus::desktopFileID;
    if (idOf(defaultFor(type).get()) != ownID)
        return true;
    const QByteArray name = type.toUtf8();
    g_app_info_reset_type_associations(name.constData());
    if (idOf(defaultFor(type).get()) != ownID)
        return true;
    GList* candidates = g_app_info_get_recommended_for_type(name.constData());
    if (!candidates)
        candidates = g_app_info_get_all_for_type(name.constData());
    bool set = true;
    for (GList* item = candidates; item; item = item->next) {
        auto* app = G_APP_INFO(item->data);
        if (idOf(app) != ownID) {
            set = setDefault(app, type);
            break;
        }
    }
    g_list_free_full(candidates, g_object_unref);
    return set;
}

} // namespace

const QList<DefaultPlayer::AudioType>& DefaultPlayer::defaultTypes()
{
    static const QList<AudioType> types = [] {
        struct Candidate {
            const char* name;
            const char* extension; // names the type in messages where it has its own
        };
        // The last three are the types a file named .aac, .ogg or .oga has: a file manager
        // says audio/x-vorbis+ogg for Ogg Vorbis by its content, audio/ogg by its name alone.
        const Candidate candidates[] = {
            {"audio/x-wav", nullptr},      {"audio/x-aiff", nullptr},     {"audio/x-aifc", nullptr},
            {"audio/mpeg", nullptr},       {"audio/mp4", nullptr},        {"audio/x-m4a", nullptr},
            {"audio/aac", nullptr},        {"audio/flac", nullptr},       {"audio/x-caf", nullptr},
            {"audio/aac", "aac"},          {"audio/x-vorbis+ogg", "ogg"}, {"audio/ogg", "ogg"},
            {"audio/x-vorbis+ogg", "oga"}, {"audio/ogg", "oga"},
        };
        const QMimeDatabase mime;
        QList<AudioType> list;
        for (const Candidate& candidate : candidates) {
            const QMimeType type = mime.mimeTypeForName(QString::fromLatin1(candidate.name));
            if (!type.isValid())
                continue;
            QString label = candidate.extension ? QString::fromLatin1(candidate.extension)
                                                : type.preferredSuffix();
            if (label.isEmpty())
                label = type.name();
            list.append({type.name(), label.toUpper()});
        }
        return list;
    }();
    return types;
}

QHash<QString, QString> DefaultPlayer::recordedHandlers() const
{
    const QVariant stored = m_settings.value(SettingsKeys::previousAudioHandlerIDs);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    QHash<QString, QString> handlers;
    const QVariantMap map = stored.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return {};
        handlers.insert(it.key(), it.value().toString());
    }
    return handlers;
}

bool DefaultPlayer::toggleInBackground(const QString& settingsFile,
                                       std::function<void(const std::optional<Warning>&)> done,
                                       std::function<void()> afterEachType)
{
    DefaultPlayerStatus& status = DefaultPlayerStatus::shared();
    if (status.commandRunning())
        return false;
    status.setCommandRunning(true);
    const bool started = BackgroundWork::startPrompt(
        [settingsFile, done = std::move(done), afterEachType = std::move(afterEachType)] {
            Settings settings(settingsFile);
            DefaultPlayer command(settings);
            command.m_afterEachType = afterEachType;
            const std::optional<Warning> warning = command.toggle();
            // Behind the status the command published.
            deliverToGuiThread([done, warning] {
                DefaultPlayerStatus::shared().setCommandRunning(false);
                if (done)
                    done(warning);
            });
        });
    if (!started)
        status.setCommandRunning(false);
    return started;
}

QStringList DefaultPlayer::allLabels()
{
    QStringList labels;
    for (const AudioType& type : defaultTypes()) {
        if (!labels.contains(type.label))
            labels.append(type.label);
    }
    std::sort(labels.begin(), labels.end());
    return labels;
}

std::optional<DefaultPlayer::Warning> DefaultPlayer::toggle()
{
    return DefaultPlayerStatus::askDesktop() ? revertDefaults() : makeDefault();
}

std::optional<DefaultPlayer::Warning> DefaultPlayer::makeDefault()
{
    MimeappsList list;
    if (const std::optional<QString> problem = list.prepare()) {
        return Warning{QStringLiteral("some formats couldn't be set"),
                       QStringLiteral("not set: ") + allLabels().join(QStringLiteral(", ")) +
                           QStringLiteral("\n\n") + *problem};
    }
    const QString ownID = DefaultPlayerStatus::desktopFileID;
    QHash<QString, QString> recorded = recordedHandlers();
    for (const AudioType& type : defaultTypes()) {
        const QString current = idOf(defaultFor(type.name).get());
        if (!current.isEmpty() && current != ownID)
            recorded.insert(type.name, current);
    }
    // One map value: type names hold a "/", which a key of their own would read as a group.
    QVariantMap map;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it)
        map.insert(it.key(), it.value());
    m_settings.setValue(SettingsKeys::previousAudioHandlerIDs, map);

    QList<Assignment> assignments;
    for (const AudioType& type : defaultTypes())
        assignments.append({type, ownID});
    const QStringList failed = assign(assignments);
    list.finish();
    if (failed.isEmpty())
        return std::nullopt;
    return Warning{QStringLiteral("some formats couldn't be set"),
                   QStringLiteral("not set: ") + failed.join(QStringLiteral(", ")) +
                       QStringLiteral("\n\nmake sure the app is installed and try again.")};
}

std::optional<DefaultPlayer::Warning> DefaultPlayer::revertDefaults()
{
    MimeappsList list;
    if (const std::optional<QString> problem = list.prepare()) {
        return Warning{QStringLiteral("some formats couldn't be restored"),
                       QStringLiteral("not restored: ") + allLabels().join(QStringLiteral(", ")) +
                           QStringLiteral("\n\n") + *problem};
    }
    const QHash<QString, QString> recorded = recordedHandlers();
    QList<Assignment> assignments;
    for (const AudioType& type : defaultTypes()) {
        const QString previous = recorded.value(type.name);
        assignments.append({type, installedApp(previous) ? previous : QString()});
    }
    const QStringList failed = assign(assignments);
    list.finish();
    if (failed.isEmpty())
        return std::nullopt;
    return Warning{QStringLiteral("some formats couldn't be restored"),
                   QStringLiteral("not restored: ") + failed.join(QStringLiteral(", "))};
}

QStringList DefaultPlayer::assign(const QList<Assignment>& assignments)
{
    QStringList failed;
    for (const auto& [type, handler] : assignments) {
        bool set = false;
        if (handler.isEmpty()) {
            set = giveBack(type.name);
        } else if (const GObjectPtr<GAppInfo> app = installedApp(handler)) {
            set = setDefault(app.get(), type.name);
        } else {
            qCDebug(lcDefaults) << handler << "is not installed";
        }
        if (!set && !failed.contains(type.label))
            failed.append(type.label);
        if (m_afterEachType)
            m_afterEachType();
    }
    std::sort(failed.begin(), failed.end());

    const bool isDefault = DefaultPlayerStatus::askDesktop();
    auto publish = [isDefault] {
        DefaultPlayerStatus& status = DefaultPlayerStatus::shared();
        status.publish(isDefault);
        QTimer::singleShot(secondRefreshMs, &status, &DefaultPlayerStatus::refreshInBackground);
    };
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        publish();
    else
        deliverToGuiThread(publish);
    return failed;
}
