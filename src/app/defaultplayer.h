#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class Settings;

// Makes the player the desktop's default application for the common audio types and gives
// them back, through GIO (which writes $XDG_CONFIG_HOME/mimeapps.list, kept whole by
// MimeappsList: a file GLib cannot parse is left alone and the command fails saying so, a link
// stays a link, and the file as it was is backed up once). The player must be registered (its
// desktop file installed, as scripts/run does); where it is not, every type fails and says so.
//
// The handlers it replaces are recorded in the settings under "previousAudioHandlerIDs", one
// map from type name to desktop file id, never naming this player. Those ids are only ever
// looked up through GIO, never run. The commands are synchronous and run on any thread; the
// menu and the info button run them off the GUI thread (toggleInBackground), as a mimeapps.list
// of megabytes takes GIO seconds to parse and write for each type.
class DefaultPlayer {
public:
    // One type the player claims: its shared-mime-info name and what a message calls it.
    struct AudioType {
        QString name;
        QString label; // the upper-cased extension, e.g. "FLAC"
        bool operator==(const AudioType&) const = default;
    };
    // A handler of a type: a desktop file id, or empty for the desktop's own choice.
    using Assignment = std::pair<AudioType, QString>;
    // The text of a warning dialog.
    struct Warning {
        QString message;
        QString details;
    };

    // The candidates WAVE, AIFF, AIFC, MP3, MPEG-4 audio, M4A, AAC, FLAC, CAF and the Ogg
    // types of the extensions .aac, .ogg, .oga, in that order, by their canonical names; a
    // candidate the system has no type for is left out. Aliases may make one type appear
    // twice; it is then set twice and named once.
    static const QList<AudioType>& defaultTypes();

    explicit DefaultPlayer(Settings& settings) : m_settings(settings) {}

    // toggle() on a prompt background job, with the settings of settingsFile; done gets its
    // warning on the GUI thread once the shared status holds what the command found. False,
    // and nothing done, while another command runs. afterEachType is called on the command's
    // thread after each type it set (tests see the GUI thread turn meanwhile). GUI thread.
    static bool toggleInBackground(const QString& settingsFile,
                                   std::function<void(const std::optional<Warning>&)> done,
                                   std::function<void()> afterEachType = nullptr);

    // Asks the desktop, then reverts when the player is the default, else makes it so.
    std::optional<Warning> toggle();
    // Records each type's current handler (not this player), then sets the player for every
    // type. A warning names the types that could not be set.
    std::optional<Warning> makeDefault();
    // Each type back to its recorded handler while that application is installed; other types
    // lose this player as their default. A warning names the types that could not be set.
    std::optional<Warning> revertDefaults();
    // Sets the handlers in order (a failure stops nothing) and publishes the status now (on
    // the GUI thread: directly when called there, else queued) and half a second later.
    // Returns the labels of the types that failed, unique and sorted.
    QStringList assign(const QList<Assignment>& assignments);

    // The recorded handlers; empty when absent or not a map of strings.
    QHash<QString, QString> recordedHandlers() const;

private:
    // Every type's label, for a command that set none.
    static QStringList allLabels();

    Settings& m_settings;
    std::function<void()> m_afterEachType;
};
