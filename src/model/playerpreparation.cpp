#include "playerpreparation.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "loudnesscache.h"

#include "audiosource.h"

#include <QPointer>

#include <mutex>

// What the thread hands over; the thread may outlive the preparation that started it.
struct PlayerPreparation::Job {
    std::mutex mutex;
    std::optional<Ready> result; // guarded by mutex
};

PlayerPreparation::PlayerPreparation(QObject* parent) : QObject(parent) {}

// A job still opening a file goes on to its end on its own; its result is dropped.
PlayerPreparation::~PlayerPreparation() = default;

void PlayerPreparation::start(const QString& key, const QString& path, bool levelMatch,
                              std::optional<Loudness> known, OutputFactory output)
{
    auto job = std::make_shared<Job>();
    m_key = key;
    m_job = job;
    const QPointer<PlayerPreparation> self(this);
    const auto handOver = [self, job, key](Ready ready) {
        {
            std::lock_guard lock(job->mutex);
            job->result.emplace(std::move(ready));
        }
        deliverToGuiThread([self, job, key] {
            if (self && self->m_job == job)
                Q_EMIT self->ready(key);
        });
    };
    const auto failure = [](const char* why) {
        return Ready{Result<std::unique_ptr<AudioPlayer>>::failure(AudioError::Output,
                                                                   QString::fromUtf8(why)),
                     std::nullopt};
    };
    // On the prompt pool: at the caller's priority, and a quit waits for it (as long as it can
    // afford: one stuck in a read is left behind).
    const bool started = BackgroundWork::startPrompt([handOver, failure, key, path, levelMatch,
                                                      known, output] {
        try {
            Ready ready{AudioSource::openPlayer(path, output), std::nullopt};
            std::optional<Loudness> loudness = known;
            if (!loudness)
                loudness = ready.loudness = LoudnessCache::shared().findWhenRead(key, path);
            if (ready.player) {
                (*ready.player)
                    ->setGain(static_cast<float>(levelMatch ? LevelMatch::gain(loudness) : 1.0));
                (*ready.player)->prepareOutput();
            }
            handOver(std::move(ready));
        } catch (const std::exception& error) {
            handOver(failure(error.what()));
        }
    });
    if (!started)
        handOver(failure("the player is quitting"));
}

std::optional<PlayerPreparation::Ready> PlayerPreparation::take(const QString& key)
{
    if (!holds(key) || !m_job)
        return std::nullopt;
    std::optional<Ready> result;
    {
        std::lock_guard lock(m_job->mutex);
        if (!m_job->result)
            return std::nullopt;
        result = std::move(m_job->result);
    }
    m_key.clear();
    m_job.reset();
    return result;
}
