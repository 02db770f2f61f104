/*
 * start() launches a worker that leaves a player or a failure in m_result, and take() joins that
 * worker before moving the result out.
 */
#include "playerpreparation.h"

#include "audiosource.h"

PlayerPreparation::~PlayerPreparation() = default;

void PlayerPreparation::start(const QString& key, const QString& path)
{
    m_thread = std::jthread(); // joins one under way
    // Only after the join, since the old worker may write m_result until it ends.
    m_result.reset();
    m_key = key;
    m_thread = std::jthread([this, path] {
        try {
            auto player = AudioSource::openPlayer(path);
            if (player)
                (*player)->prepareOutput();
            m_result.emplace(std::move(player));
        } catch (const std::exception& error) {
            // An exception leaving the thread function would call std::terminate.
            m_result.emplace(Result<std::unique_ptr<AudioPlayer>>::failure(
                AudioError::Output, QString::fromUtf8(error.what())));
        }
    });
}

std::optional<Result<std::unique_ptr<AudioPlayer>>> PlayerPreparation::take(const QString& key)
{
    if (m_key.isEmpty() || m_key != key)
        return std::nullopt;
    m_thread = std::jthread();
    m_key.clear();
    return std::exchange(m_result, std::nullopt);
}
