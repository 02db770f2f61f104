#pragma once

#include "loudness.h"

#include "audioplayer.h"
#include "result.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The player of a file the user is waiting for, made ready on a prompt job (BackgroundWork): opened
// (an Ogg Vorbis file through its decode cache), its loudness looked up, its first buffer decoded
// at the gain level matching gives it, and its output stream opened, paused, so that play()
// only has to start the stream. For the file given at start (while the window is built) and
// for every open of a file that no neighbour preparation has ready. It runs at the normal
// priority, not the slow jobs' lowered one: the user is waiting for this one.
//
// GUI thread; files are keyed by standardized path. One preparation counts at a time: a new
// one drops the one before, whose job finishes in the background and whose player is
// dropped.
class PlayerPreparation : public QObject {
    Q_OBJECT

public:
    struct Ready {
        Result<std::unique_ptr<AudioPlayer>> player;
        // Found in the loudness cache on the way (absent: not measured yet, or already known).
        std::optional<Loudness> loudness;
    };

    explicit PlayerPreparation(QObject* parent = nullptr);
    ~PlayerPreparation() override;

    // Starts preparing the player of the file at path (as AudioSource opens it), with the gain
    // level matching gives it: `known` is its loudness when the caller knows it already. The
    // player plays on `output` when one is given.
    void start(const QString& key, const QString& path, bool levelMatch,
               std::optional<Loudness> known, OutputFactory output = OutputFactory());
    // Whether the preparation of key is the current one (under way or done, not taken).
    bool holds(const QString& key) const { return !m_key.isEmpty() && m_key == key; }
    // The prepared player of key, or why there is none, once ready; absent while under way or
    // when the current preparation is not of key. Taken once.
    std::optional<Ready> take(const QString& key);

Q_SIGNALS:
    // The current preparation is done: take() has its result.
    void ready(const QString& key);

private:
    struct Job;
    QString m_key;
    std::shared_ptr<Job> m_job;
};
