#pragma once

#include <QString>
#include <QStringList>

// Every key the player keeps in its settings file. A file grown past
// SettingsStore::sizeLimit keeps these and drops every other key (SettingsStore).
namespace SettingsKeys {

inline const QString showFolder = QStringLiteral("showFolder");
inline const QString showSpectrogram = QStringLiteral("showSpectrogram");
inline const QString keepPosition = QStringLiteral("keepPosition");
inline const QString repeat = QStringLiteral("repeat");
inline const QString levelMatch = QStringLiteral("levelMatch");
inline const QString listHeight = QStringLiteral("listHeight");
inline const QString lastProgress = QStringLiteral("lastProgress");
// The loop region's bounds as fractions of the length, each absent while not set.
inline const QString lastLoopStart = QStringLiteral("lastLoopStart");
inline const QString lastLoopEnd = QStringLiteral("lastLoopEnd");
// The window's frame, saved and restored by the window itself.
inline const QString windowFrame = QStringLiteral("TolvanePlayerWindow");
// The audio handlers the player replaced when it made itself the default player.
inline const QString previousAudioHandlerIDs = QStringLiteral("previousAudioHandlerIDs");

inline const QStringList all = {
    showFolder,    keepPosition, repeat,         levelMatch,
    listHeight,    lastProgress, windowFrame,    previousAudioHandlerIDs,
    lastLoopStart, lastLoopEnd,  showSpectrogram};

} // namespace SettingsKeys
