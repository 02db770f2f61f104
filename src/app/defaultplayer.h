#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class Settings;

// Makes the player the desktop's default application for the common audio types and gives
// them back, through GIO (which writes $XDG_CONFIG_HOME/mimeapps.list). The player must be
// registered (its desktop file installed, as scripts/run does); where it is not, every type
// fails and says so.
//
// The handlers it replaces are recorded in the settings under "previousAudioHandlerIDs", one
// map from type name to desktop file id, never naming this player. Those ids are only ever
// looked up through GIO, never run. GUI thread only; every call is synchronous, except the
// second status refresh half a second after assign().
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

    // Refreshes the status, then reverts when the player is the default, else makes it so.
    std::optional<Warning> toggle();
    // Records each type's current handler (not this player), then sets the player for every
    // type. A warning names the types that could not be set.
    std::optional<Warning> makeDefault();
    // Each type back to its recorded handler while that application is installed; other types
    // lose this player as their default. A warning names the types that could not be set.
    std::optional<Warning> revertDefaults();
    // Sets the handlers in order (a failure stops nothing) and refreshes the status now and
    // half a second later. Returns the labels of the types that failed, unique and sorted.
    QStringList assign(const QList<Assignment>& assignments);

    // The recorded handlers; empty when absent or not a map of strings.
    QHash<QString, QString> recordedHandlers() const;

private:
    Settings& m_settings;
};
