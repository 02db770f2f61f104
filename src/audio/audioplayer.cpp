/*
 * Turns calls on a player into commands for an engine running on its own detached thread, and
 * answers queries from the snapshot that engine publishes. Both sides share one PlayerChannel:
 * sending a command yields a sequence number, and a snapshot whose applied count has reached that
 * number already includes the command. Until then isPlaying() and currentTime() answer from values
 * kept in the player, so a caller sees its own latest request at once. Only the prepare calls and
 * sync() wait for the engine.
 */
#include "audioplayer.h"

#include "audiofile.h"
#include "audiooutput.h"
#include "enginethreads.h"
#include "outputhandover.h"
#include "playerchannel.h"
#include "playerengine.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using Kind = PlayerCommand::Kind;

PlayerCommand commandOf(Kind kind)
{
    PlayerCommand command;
    command.kind = kind;
    return command;
}

// A snapshot taken while playing is carried forward in real time for at most this long: past
// it the engine has stopped publishing (it is busy, or the machine is), and the position waits
// for it.
constexpr double maxCarrySeconds = 0.1;
// A disk that takes longer than this for a first buffer does not answer at all.
constexpr std::chrono::seconds prepareLimit{60};

} // namespace

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::create(const QString& path)
{
    return create(path, OutputFactory());
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::create(const QString& path, OutputFactory output)
{
    using R = Result<std::unique_ptr<AudioPlayer>>;
    // With this limit a faster file is read resampled, a 768 kHz one at 384 kHz, and so passes the
    // rate check of the overload that takes an open file.
    auto file = AudioFile::open(path, AudioOutput::maxSampleRate);
    if (!file)
        return R::failure(file.error(), file.errorText());
    return create(file.take(), std::move(output));
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::create(std::unique_ptr<AudioFile> file,
                                                         OutputFactory output)
{
    using R = Result<std::unique_ptr<AudioPlayer>>;
    // A file handed in directly may have been opened without the rate limit, so it is checked
    // here.
    if (!file || file->readRate() > AudioOutput::maxSampleRate)
        return R::failure(AudioError::Output, QStringLiteral("no file, or a rate no output takes"));
    try {
        auto channel = std::make_shared<PlayerChannel>();
        auto engine = std::make_unique<PlayerEngine>(std::move(file), std::move(output), channel);
        engine->publishInitialState();
        // Read now, because the engine moves into the thread's lambda below and is out of reach
        // afterwards.
        const int rate = engine->sampleRate();
        // Comes before the thread exists, so that the thread's own ended() cannot run first. If
        // the thread cannot be started, the inner catch makes the matching call instead.
        EngineThreads::started();
        try {
            std::thread([engine = std::move(engine)]() mutable {
                engine->run();
                // Destroyed here rather than with the lambda, so that ended() is called only once
                // the engine is gone.
                engine.reset();
                EngineThreads::ended();
            }).detach();
        } catch (...) {
            EngineThreads::ended();
            throw;
        }
        return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(channel), rate));
    } catch (const std::exception& error) {
        return R::failure(AudioError::Output, QString::fromUtf8(error.what()));
    }
}

AudioPlayer::AudioPlayer(std::shared_ptr<PlayerChannel> channel, int sampleRate)
    : m_channel(std::move(channel)), m_sampleRate(sampleRate)
{}

AudioPlayer::~AudioPlayer()
{
    // The engine fades out what it plays, closes its stream and ends by itself.
    send(commandOf(Kind::Quit));
}

uint64_t AudioPlayer::send(PlayerCommand command)
{
    return m_channel->send(std::move(command));
}

bool AudioPlayer::prepareToPlay()
{
    // False covers both a wait that ran out and an engine that applied the command without
    // becoming prepared; the snapshot is therefore read only after the wait.
    const uint64_t seq = send(commandOf(Kind::Prepare));
    return m_channel->waitFor(seq, prepareLimit) && m_channel->snapshot().prepared;
}

bool AudioPlayer::prepareOutput()
{
    const uint64_t seq = send(commandOf(Kind::PrepareOutput));
    return m_channel->waitFor(seq, prepareLimit) && m_channel->snapshot().hasOutput;
}

void AudioPlayer::play()
{
    m_wantPlaying = true;
    m_playStateSeq = send(commandOf(Kind::Play));
}

void AudioPlayer::playAfter(AudioPlayer& previous, bool keepTime)
{
    // Both commands carry the same handover object, which is how the two engines, each on its own
    // thread, find each other.
    auto handover = std::make_shared<OutputHandover>();
    PlayerCommand stop = commandOf(Kind::HandOver);
    stop.handover = handover;
    previous.m_heldAt = previous.currentTime();
    previous.m_wantPlaying = false;
    previous.m_playStateSeq = previous.send(std::move(stop));
    PlayerCommand command = commandOf(Kind::Play);
    command.handover = std::move(handover);
    // Taken at the call, not when the engine gets to the command, so the time spent waiting for
    // the previous player counts as sound that went on.
    if (keepTime)
        command.keptAt = AudioClock::steady()->now();
    m_wantPlaying = true;
    m_playStateSeq = send(std::move(command));
}

void AudioPlayer::pause()
{
    // Must be read before m_wantPlaying is cleared: with an earlier play command still pending,
    // currentTime() would otherwise return the old held time.
    m_heldAt = currentTime();
    m_wantPlaying = false;
    m_playStateSeq = send(commandOf(Kind::Pause));
}

void AudioPlayer::stop()
{
    m_heldAt = currentTime();
    m_wantPlaying = false;
    m_playStateSeq = send(commandOf(Kind::Stop));
}

bool AudioPlayer::isPlaying() const
{
    const PlayerSnapshot snapshot = m_channel->snapshot();
    if (snapshot.applied < m_playStateSeq)
        return m_wantPlaying;
    return snapshot.playing;
}

double AudioPlayer::currentTime() const
{
    const PlayerSnapshot snapshot = m_channel->snapshot();
    // A pending seek is tested before the held time, because a seek made after a pause replaces
    // the position the pause held.
    if (snapshot.applied < m_seekSeq)
        return m_seekTarget;
    if (snapshot.applied < m_playStateSeq && !m_wantPlaying)
        return m_heldAt;
    double frame = static_cast<double>(snapshot.frame);
    if (snapshot.playing && snapshot.advancing) {
        const double since =
            std::chrono::duration<double>(snapshot.clock->now() - snapshot.at).count();
        // At 48000 Hz a snapshot 30 ms old moves on by 1440 frames, one 2 s old by no more than
        // 4800, and neither goes past the snapshot's limit.
        frame = std::min(frame + std::clamp(since, 0.0, maxCarrySeconds) * m_sampleRate,
                         static_cast<double>(snapshot.limit));
    }
    return frame / m_sampleRate;
}

void AudioPlayer::setCurrentTime(double seconds)
{
    seconds = std::isfinite(seconds) ? seconds : 0;
    // The cap of 1e9 seconds keeps the product within what 64 bits hold, even at the highest
    // output rate.
    const int64_t frame = std::max<int64_t>(0, std::llround(std::min(seconds, 1e9) * m_sampleRate));
    // Computed back from the rounded frame, so the time reported while the seek is pending is that
    // of the frame asked for: 1.00001 s at 48000 Hz is frame 48000, reported as 1.0.
    m_seekTarget = static_cast<double>(frame) / m_sampleRate;
    PlayerCommand command = commandOf(Kind::Seek);
    command.frame = frame;
    m_seekSeq = send(std::move(command));
}

double AudioPlayer::duration() const
{
    return m_channel->snapshot().duration;
}

void AudioPlayer::setNumberOfLoops(int loops)
{
    // Only the sign counts: any negative number is sent as -1, and zero or a positive one as 0.
    m_loops = loops < 0 ? -1 : 0;
    PlayerCommand command = commandOf(Kind::Loops);
    command.loops = m_loops;
    send(std::move(command));
}

int64_t AudioPlayer::loopsHeard() const
{
    return m_channel->snapshot().loopsHeard;
}

void AudioPlayer::setLoopRegion(double start, double end)
{
    const int rate = m_sampleRate;
    const int64_t first =
        std::isfinite(start) && start > 0 ? std::llround(std::min(start, 1e9) * rate) : 0;
    // Stays -1 when the end is not finite or is 1e9 seconds or more. Any other end is pushed out
    // to at least minLoopSeconds after the start, so start 2 and end 1 give a shortest loop
    // beginning at 2.
    int64_t last = -1;
    if (std::isfinite(end) && end < 1e9)
        last = std::max(std::llround(end * rate),
                        first + std::llround(AudioPlayer::minLoopSeconds * rate));
    PlayerCommand command = commandOf(Kind::Region);
    command.frame = first;
    command.end = last;
    send(std::move(command));
}

void AudioPlayer::setGain(float gain)
{
    gain = std::isfinite(gain) && gain > 0 ? gain : 1.0f;
    // Compared after the clean-up above, so a NaN or a gain of 0 counts as 1 and sends nothing
    // when the gain is 1 already.
    if (gain == m_gain)
        return;
    m_gain = gain;
    PlayerCommand command = commandOf(Kind::Gain);
    command.gain = gain;
    send(std::move(command));
}

void AudioPlayer::setStreamName(const QString& name)
{
    PlayerCommand command = commandOf(Kind::StreamName);
    command.name = name.toUtf8();
    send(std::move(command));
}

void AudioPlayer::setVolume(double volume)
{
    PlayerCommand command = commandOf(Kind::Volume);
    command.volume = volume;
    send(std::move(command));
}

void AudioPlayer::setVolumeListener(std::function<void(double)> listener)
{
    PlayerCommand command = commandOf(Kind::VolumeListener);
    command.listener = std::move(listener);
    send(std::move(command));
}

bool AudioPlayer::usesSoundServer() const
{
    return m_channel->snapshot().usesSoundServer;
}

bool AudioPlayer::missesSoundServer() const
{
    return m_channel->snapshot().missesSoundServer;
}

bool AudioPlayer::sync(std::chrono::milliseconds limit) const
{
    // Once this command is applied, so are those sent before it, since applied is compared as a
    // running number.
    const uint64_t seq = m_channel->send(commandOf(Kind::Sync));
    return m_channel->waitFor(seq, limit);
}
