#pragma once

#include "audioplayer.h"
#include "result.h"

#include <QString>

#include <memory>
#include <optional>
#include <thread>

// One player made ready on a thread of its own while its owner does other work: the file given
// at start is opened, its first buffer decoded and its output stream opened (paused) while the
// window is built, so that play() only has to start the stream. The thread runs at the
// priority of the thread that starts it: the user is waiting for this one. Owner thread (the
// GUI thread); files are keyed by standardized path.
class PlayerPreparation {
public:
    PlayerPreparation() = default;
    // Waits for a preparation under way.
    ~PlayerPreparation();
    PlayerPreparation(const PlayerPreparation&) = delete;
    PlayerPreparation& operator=(const PlayerPreparation&) = delete;

    // Starts preparing the player of the file at path (as AudioSource opens it); one started
    // before is waited for and dropped.
    void start(const QString& key, const QString& path);
    // The prepared player of key, or why there is none, waiting for the rest of the work;
    // absent when no preparation of key was started. Taken once.
    std::optional<Result<std::unique_ptr<AudioPlayer>>> take(const QString& key);

private:
    QString m_key;         // owner thread only
    std::jthread m_thread; // owner thread only
    // Written by the thread, read by the owner after joining it.
    std::optional<Result<std::unique_ptr<AudioPlayer>>> m_result;
};
