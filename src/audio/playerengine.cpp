#include "playerengine.h"

#include "audiofile.h"
#include "audioplayer.h"
#include "nulloutput.h"
#include "outputhandover.h"
#include "pulseconnection.h"
#include "pulseoutput.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcPulse)

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t chunkFrames = 4096;
// Twice what the output holds, so that the decoder has the other half to fill while it waits,
// within a bound that holds for any rate and channel count a file may state.
constexpr int64_t maxRingFloats = int64_t(1) << 22;
static_assert(4 * chunkFrames * AudioFile::maxChannels <= maxRingFloats);
// How often a player on the null output asks whether the sound server is back.
constexpr auto serverRetry = std::chrono::seconds(2);

size_t ringFloats(int sampleRate, int channels)
{
    const int64_t frames =
        std::clamp<int64_t>(std::llround(2 * AudioOutput::bufferSeconds * sampleRate),
                            4 * chunkFrames, maxRingFloats / channels);
    return static_cast<size_t>(frames * channels);
}

bool nullOutputChosen()
{
    return qEnvironmentVariable("TOLVANE_AUDIO_OUTPUT") == QLatin1String("null");
}

} // namespace

PlayerEngine::PlayerEngine(std::unique_ptr<AudioFile> file, OutputFactory output,
                           std::shared_ptr<PlayerChannel> channel)
    : m_channel(std::move(channel)), m_file(std::move(file)), m_makeOutput(std::move(output)),
      m_sampleRate(m_file->readRate()), m_channels(m_file->fileFormat().channelCount),
      m_serverWanted(!m_makeOutput && !nullOutputChosen() &&
                     PulseOutput::takes(m_sampleRate, m_channels)),
      m_lanes{std::make_unique<PlayerLane>(ringFloats(m_sampleRate, m_channels)),
              std::make_unique<PlayerLane>(ringFloats(m_sampleRate, m_channels))},
      m_live(m_lanes[0].get()), m_chunk(static_cast<size_t>(chunkFrames * m_channels))
{
    if (!m_makeOutput && !m_serverWanted && !nullOutputChosen())
        qCWarning(lcPulse) << "the sound server takes no" << m_channels
                           << "channels: playing without sound";
    m_statedDuration = m_file->length() > 0 ? static_cast<double>(m_file->length()) / m_sampleRate
                                            : m_file->statedDuration();
    live().restart(0, m_gainTarget);
}

PlayerEngine::~PlayerEngine()
{
    m_output.reset();
}

void PlayerEngine::publishInitialState()
{
    publish(0);
}

void PlayerEngine::run() noexcept
{
    for (;;) {
        std::optional<Clock::time_point> wake;
        if (m_playing)
            wake = m_lastPublished + playingPeriod;
        std::deque<PlayerCommand> batch = m_channel->take(wake);
        for (size_t i = 0; i < batch.size(); ++i) {
            const PlayerCommand& command = batch[i];
            using Kind = PlayerCommand::Kind;
            if (command.kind == Kind::Quit) {
                try {
                    halt(true);
                    // Whoever waits for a command before it (a step's next sound) goes on.
                    publish(command.seq);
                } catch (const std::exception&) {
                }
                return;
            }
            // Only the last of a run of seeks (no start between them), gains, regions or loop
            // counts matters: a slow disk does not make a string of presses play out one by one.
            const auto later = std::find_if(batch.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            batch.end(), [&](const PlayerCommand& next) {
                                                return next.kind == command.kind ||
                                                       next.kind == Kind::Play ||
                                                       next.kind == Kind::Prepare ||
                                                       next.kind == Kind::PrepareOutput;
                                            });
            const bool superseded = later != batch.end() && later->kind == command.kind &&
                                    (command.kind == Kind::Seek || command.kind == Kind::Gain ||
                                     command.kind == Kind::Region || command.kind == Kind::Loops);
            if (!superseded) {
                try {
                    execute(command);
                } catch (const std::exception&) {
                    // No memory or no thread for the output: not playing.
                    try {
                        halt(false);
                    } catch (const std::exception&) {
                    }
                }
            }
            m_applied = command.seq;
        }
        try {
            if (m_playing) {
                keepOutputAlive();
                fill();
                if (reachedEnd(heardWritten())) {
                    halt(false);
                    m_idleFrame = 0;
                }
            }
        } catch (const std::exception&) {
            // Nothing more to play; the output plays out what the ring holds.
            live().decodeFinished.store(true, std::memory_order_release);
            m_decoding = false;
        }
        publish(m_applied);
    }
}

void PlayerEngine::execute(const PlayerCommand& command)
{
    using Kind = PlayerCommand::Kind;
    switch (command.kind) {
    case Kind::Prepare:
        if (!m_prepared && !m_playing)
            refill(m_idleFrame);
        break;
    case Kind::PrepareOutput:
        if (!m_prepared && !m_playing)
            refill(m_idleFrame);
        if (!m_output)
            openOutput();
        break;
    case Kind::Play:
        if (!command.handover || !takeOver(*command.handover, command.keptAt))
            play(command.keptAt);
        break;
    case Kind::HandOver:
        handOver(*command.handover);
        break;
    case Kind::Pause:
        halt(false);
        break;
    case Kind::Stop:
        halt(true);
        break;
    case Kind::Seek:
        seek(command.frame);
        break;
    case Kind::Loops:
        setLoops(command.loops);
        break;
    case Kind::Region:
        setRegion(command.frame, command.end);
        break;
    case Kind::Gain:
        setGain(command.gain);
        break;
    case Kind::StreamName:
        m_streamName = command.name;
        break;
    case Kind::Volume:
        m_volume = command.volume;
        if (m_output)
            m_output->setVolume(command.volume);
        break;
    case Kind::VolumeListener:
        m_volumeListener = command.listener;
        if (m_output)
            m_output->setVolumeListener(command.listener);
        break;
    case Kind::Sync:
    case Kind::Quit:
        break;
    }
}

void PlayerEngine::publish(uint64_t applied)
{
    PlayerSnapshot snapshot;
    snapshot.applied = applied;
    snapshot.playing = m_playing;
    snapshot.clock = m_output ? m_output->clock() : AudioClock::steady();
    snapshot.at = snapshot.clock->now();
    snapshot.frame = currentFrame(); // counts the wraps heard by now
    snapshot.limit = snapshot.frame;
    if (m_playing) {
        PlayerLane& lane = live();
        const int64_t heard = heardIndex();
        // Up to the next jump (a wrap, a cut), or to the end of what is decoded.
        int64_t until = lane.pushed;
        for (const PlayerLane::Marker& marker : lane.markers)
            if (marker.laneIndex > heard) {
                until = std::min(until, marker.laneIndex);
                break;
            }
        if (const int64_t cut = lane.endOfRound.load(); cut >= 0)
            until = std::min(until, cut);
        // Not before the sound has started: until then it stands. At most to the frame before
        // the jump: the one after it is elsewhere.
        snapshot.advancing = heard > 0 && until > heard;
        snapshot.limit = snapshot.frame + std::max<int64_t>(until - heard - 1, 0);
    }
    snapshot.duration = duration();
    snapshot.loopsHeard = m_loopsHeard;
    snapshot.prepared = m_prepared;
    snapshot.hasOutput = m_output != nullptr;
    snapshot.usesSoundServer = m_output && m_output->isSoundServer();
    snapshot.missesSoundServer = m_onStandIn;
    m_channel->publish(snapshot);
    m_lastPublished = Clock::now();
}

void PlayerEngine::fill()
{
    // A file still being written is read only as far as it goes, so that the engine never
    // waits for its writer.
    while (m_decoding && !m_channel->hasCommands() &&
           static_cast<int64_t>(live().ring.writable()) / m_channels >= chunkFrames &&
           m_file->readsWithoutWaiting(chunkFrames)) {
        if (!decodeChunk(live(), chunkFrames))
            m_decoding = false;
    }
}

void PlayerEngine::swapLanes()
{
    m_live.store(&spare(), std::memory_order_release);
}

double PlayerEngine::duration() const
{
    return m_measuredLength >= 0 ? static_cast<double>(m_measuredLength) / m_sampleRate
                                 : m_statedDuration;
}

void PlayerEngine::render(float* out, int64_t frames) noexcept
{
    PlayerLane& lane = *m_live.load(std::memory_order_acquire);
    // Read the flag before taking frames: once it is set, everything has been pushed.
    const bool finished = lane.decodeFinished.load(std::memory_order_acquire);
    const int64_t taken = lane.consumed.load(std::memory_order_relaxed);
    int64_t cut = lane.endOfRound.load(std::memory_order_acquire);
    const int64_t allowed = cut < 0 ? frames : std::clamp<int64_t>(cut - taken, 0, frames);
    const auto wanted = static_cast<size_t>(frames * m_channels);
    const size_t got = lane.ring.pop(out, static_cast<size_t>(allowed * m_channels));
    int64_t gotFrames = static_cast<int64_t>(got) / m_channels;
    // Publish what was taken, then look for a cut once more: either the engine sees this
    // count when it sets a cut, or this look sees the cut (both sequentially consistent).
    // Frames past a cut are still in `out`, not yet handed to the device: silence them.
    lane.consumed.store(taken + gotFrames);
    if (cut < 0) {
        cut = lane.endOfRound.load();
        if (cut >= 0 && taken + gotFrames > cut) {
            gotFrames = std::max<int64_t>(cut - taken, 0);
            lane.consumed.store(taken + gotFrames);
        }
    }
    std::fill(out + gotFrames * m_channels, out + wanted, 0.0f);
    const int64_t before = lane.written.load(std::memory_order_relaxed);
    if (gotFrames < frames) {
        if (finished || (cut >= 0 && taken + gotFrames >= cut)) {
            int64_t none = -1;
            lane.endWritten.compare_exchange_strong(none, before + gotFrames,
                                                    std::memory_order_relaxed);
        } else {
            lane.underrunSilence.fetch_add(frames - gotFrames, std::memory_order_relaxed);
        }
    }
    lane.written.store(before + frames, std::memory_order_release);
}

bool PlayerEngine::decodeChunk(PlayerLane& lane, int64_t most)
{
    const bool looping = m_loops == -1;
    int64_t wanted =
        std::min({static_cast<int64_t>(lane.ring.writable()) / m_channels, chunkFrames, most});
    // A read of nothing would be taken for the end of the stream.
    if (wanted <= 0)
        return true;
    if (looping && m_regionEnd >= 0) {
        // A round ends on the region's last frame, not a frame later.
        const int64_t at = m_file->position();
        if (at == m_regionEnd && wrap(lane))
            return true;
        if (at < m_regionEnd)
            wanted = std::min(wanted, m_regionEnd - at);
    }
    const ReadResult result = m_file->readInterleaved(m_chunk.data(), wanted);
    if (result.status == ReadStatus::Frames) {
        applyGain(lane, result.frames);
        limitToFullScale(m_chunk.data(), result.frames * m_channels);
        lane.ring.push(m_chunk.data(), static_cast<size_t>(result.frames * m_channels));
        lane.pushed += result.frames;
        return true;
    }
    // The end, or an error in a damaged file: either way what was decoded is all there is,
    // whatever the header said.
    if (const std::optional<int64_t> measured = m_file->measuredLength())
        m_measuredLength = *measured;
    if (looping && wrap(lane))
        return true;
    lane.decodeFinished.store(true, std::memory_order_release);
    return false;
}

void PlayerEngine::limitToFullScale(float* samples, int64_t count)
{
    // A float file's overs, or a gain above 1, would reach the device as whatever it makes of
    // values past full scale (often a wrap to the other extreme): they are clipped here.
    for (int64_t i = 0; i < count; ++i)
        samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

void PlayerEngine::applyGain(PlayerLane& lane, int64_t frames)
{
    // From the gain applied so far to the one asked for by a fixed step per frame, so that a
    // change never steps the waveform.
    const float target = m_gainTarget;
    float* samples = m_chunk.data();
    int64_t f = 0;
    if (lane.gainApplied != target) {
        if (lane.gainStepTarget != target) {
            lane.gainStepTarget = target;
            lane.gainStep =
                static_cast<float>((target - lane.gainApplied) /
                                   std::max(1.0, AudioPlayer::gainRampSeconds * m_sampleRate));
        }
        const float step = lane.gainStep;
        for (; f < frames && lane.gainApplied != target; ++f) {
            lane.gainApplied += step;
            if (step == 0 || (step > 0 ? lane.gainApplied >= target : lane.gainApplied <= target))
                lane.gainApplied = target;
            for (int c = 0; c < m_channels; ++c)
                samples[f * m_channels + c] *= lane.gainApplied;
        }
        lane.gainSettledFrom = lane.pushed + f;
    }
    if (target == 1.0f)
        return;
    for (int64_t k = f * m_channels; k < frames * m_channels; ++k)
        samples[k] *= target;
}

bool PlayerEngine::wrap(PlayerLane& lane)
{
    // Refused when nothing was decoded since the last wrap there: a region past the end of
    // what the file holds, or an empty file, would wrap for ever.
    if (!lane.markers.empty() && lane.markers.back().laneIndex == lane.pushed &&
        lane.markers.back().filePosition == m_regionFirst)
        return false;
    if (!m_file->seek(m_regionFirst))
        return false;
    lane.markers.push_back({lane.pushed, m_regionFirst});
    return true;
}

bool PlayerEngine::aheadMatches()
{
    // Whether what the lane holds past the frame being heard is what the decoder would decode
    // now, with the loop count and region as they are.
    if (m_loops != -1)
        return true; // the region plays through: nothing decoded depends on it
    const int64_t heard = heardIndex();
    const int64_t length = m_measuredLength;
    PlayerLane& lane = live();
    for (size_t i = 0; i < lane.markers.size(); ++i) {
        const PlayerLane::Marker& marker = lane.markers[i];
        const bool wraps = i + 1 < lane.markers.size();
        const int64_t to = wraps ? lane.markers[i + 1].laneIndex : lane.pushed;
        if (to <= heard)
            continue;
        const int64_t from = std::max(heard, marker.laneIndex);
        const int64_t first = marker.filePosition + (from - marker.laneIndex);
        const int64_t last = marker.filePosition + (to - marker.laneIndex);
        // Sound sent past the region's end plays on to the file's end.
        const bool inRound = m_regionEnd >= 0 && first <= m_regionEnd;
        if (inRound && last > m_regionEnd)
            return false;
        if (wraps && (last != (inRound ? m_regionEnd : length) ||
                      lane.markers[i + 1].filePosition != m_regionFirst))
            return false;
    }
    return true;
}

void PlayerEngine::refillFromTheHeardFrame()
{
    const int64_t frame = currentFrame();
    stopDecoder();
    refill(frame);
    startDecoder();
}

bool PlayerEngine::regainAhead(float gain)
{
    // A new gain heard at once: what was decoded ahead (the ring, and what the output can take
    // back) is decoded again beside it, from the first frame not heard yet, with the gain heard
    // up to a little after it and then the usual ramp; the output then renders that. False
    // when that cannot be done without a seam (a loop's wrap, the end, an underrun or a ramp in
    // what would be decoded again; a fade under way; the rewrite came too late); the new gain
    // then follows what was decoded already.
    PlayerLane& now = live();
    if (!m_playing || !m_output || now.endOfRound.load() >= 0 || now.underrunSilence.load() != 0 ||
        now.endWritten.load() >= 0)
        return false;
    const int64_t unheard = m_output->unheardFrames();
    const int64_t taken = now.consumed.load();
    if (unheard < 0 || unheard > taken)
        return false;
    const int64_t from = taken - unheard;
    if (from < now.gainSettledFrom || now.markers.empty() || now.markers.back().laneIndex > from)
        return false;
    const int64_t position =
        now.markers.back().filePosition + (from - now.markers.back().laneIndex);
    const int64_t end = now.pushed;
    const int64_t endPosition = m_file->position();
    const int64_t rampFrom = from + std::llround(regainSlackSeconds * m_sampleRate);
    const float heardGain = now.gainApplied;

    PlayerLane& next = spare();
    next.restart(position, heardGain);
    // The new lane counts on from the live one: the same frames get the same indexes.
    next.markers = now.markers;
    next.pushed = from;
    next.consumed.store(from);
    next.gainSettledFrom = from;
    const auto giveUp = [&] {
        m_file->seek(endPosition);
        m_gainTarget = gain;
        return false;
    };
    if (m_file->position() != position && !m_file->seek(position))
        return giveUp();
    // They were decoded before, so a file still being written holds them.
    const float asked = gain;
    m_gainTarget = heardGain;
    while (next.pushed < rampFrom && decodeChunk(next, rampFrom - next.pushed)) {
    }
    m_gainTarget = asked;
    while (next.pushed < end && next.ring.writable() >= static_cast<size_t>(m_channels) &&
           decodeChunk(next, end - next.pushed)) {
    }
    if (next.pushed < std::min(end, rampFrom))
        return giveUp();
    const bool done = m_output->rewrite([&](int64_t unheardNow) {
        const int64_t landing = now.consumed.load() - unheardNow;
        if (landing < from || landing > rampFrom || now.underrunSilence.load() != 0 ||
            now.endWritten.load() >= 0)
            return false;
        // Frames the output has taken since the look above are heard as they were.
        drop(next, landing - from);
        next.consumed.store(landing);
        next.written.store(now.written.load() - unheardNow);
        swapLanes();
        return true;
    });
    if (!done)
        return giveUp();
    // The engine goes on decoding from where the new lane ends.
    return true;
}

void PlayerEngine::drop(PlayerLane& lane, int64_t frames)
{
    for (int64_t left = frames; left > 0;) {
        const int64_t n = std::min(left, chunkFrames);
        lane.ring.pop(m_chunk.data(), static_cast<size_t>(n * m_channels));
        left -= n;
    }
}

void PlayerEngine::setGain(float gain)
{
    if (gain == m_gainTarget)
        return;
    if (!m_playing) {
        m_gainTarget = gain;
        // A prepared first buffer would play at the gain it was decoded with.
        m_prepared = false;
        return;
    }
    if (!regainAhead(gain))
        m_gainTarget = gain;
}

void PlayerEngine::setRegion(int64_t first, int64_t end)
{
    if (first == m_regionFirst && end == m_regionEnd)
        return;
    stopDecoder();
    m_regionFirst = first;
    m_regionEnd = end;
    if (aheadMatches()) {
        if (m_playing)
            startDecoder();
        return;
    }
    if (m_playing)
        refillFromTheHeardFrame();
    else
        m_prepared = false;
}

void PlayerEngine::startDecoder()
{
    if (!live().decodeFinished.load())
        m_decoding = true;
}

void PlayerEngine::refill(int64_t frame)
{
    // The new sound is decoded into the spare lane while the live one goes on sounding, with
    // what the output holds (AudioOutput::bufferSeconds): it asks for its whole buffer at once
    // when it starts and after the swap, and what the lane lacked then would be silence. Then
    // the lanes change places, while render() is kept out: that swap is all the output waits
    // for.
    PlayerLane& next = spare();
    next.restart(frame, m_gainTarget);
    if (m_file->position() != frame)
        m_file->seek(frame);
    // Beyond what the writer of a growing file has reached, the engine's loop takes over once
    // the writer gets there. Anywhere short of it the writer stays far ahead of the prefill.
    if (m_file->readsWithoutWaiting(1))
        while (decodeChunk(next, chunkFrames) &&
               static_cast<int64_t>(next.ring.readable()) / m_channels < prefillFrames()) {
        }
    if (m_output)
        m_output->reset([this] { swapLanes(); });
    else
        swapLanes();
    m_prepared = true;
    m_idleFrame = frame;
}

bool PlayerEngine::advance(int64_t frame)
{
    // Moves a prepared player that has no output yet on to frame, a little ahead of where it
    // stands, without a seek: the frames up to it are dropped from the ring, or decoded and
    // dropped beyond it. A neighbour prepared at the kept fraction of the file being played
    // lands here when the user steps to it. False when frame is not within reach.
    PlayerLane& lane = live();
    const int64_t held = static_cast<int64_t>(lane.ring.readable()) / m_channels;
    if (m_output || m_decoding || lane.markers.size() != 1 || frame < m_idleFrame)
        return false;
    const int64_t end = m_idleFrame + held; // where the file stands
    if (m_file->position() != end || frame - end > maxAdvanceFrames() ||
        !m_file->readsWithoutWaiting(frame - end + chunkFrames))
        return false;
    const int64_t fromRing = std::min(frame - m_idleFrame, held);
    // No output, so nothing renders from the live lane now.
    drop(lane, fromRing);
    for (int64_t left = frame - m_idleFrame - fromRing; left > 0;) {
        const ReadResult read =
            m_file->readInterleaved(m_chunk.data(), std::min(left, chunkFrames));
        if (read.status != ReadStatus::Frames)
            return false;
        left -= read.frames;
    }
    lane.pushed = held - fromRing;
    lane.markers.assign(1, {0, frame});
    m_idleFrame = frame;
    while (static_cast<int64_t>(lane.ring.readable()) / m_channels < prefillFrames() &&
           m_file->readsWithoutWaiting(chunkFrames) && decodeChunk(lane, chunkFrames)) {
    }
    return true;
}

int64_t PlayerEngine::prefillFrames() const
{
    // What the output asks for at once, and a chunk more.
    return std::min<int64_t>(std::llround(AudioOutput::bufferSeconds * m_sampleRate) + chunkFrames,
                             static_cast<int64_t>(m_lanes[0]->ring.capacity()) / m_channels -
                                 chunkFrames);
}

int64_t PlayerEngine::toFilePosition(int64_t laneIndex)
{
    std::vector<PlayerLane::Marker>& markers = live().markers;
    auto it = std::upper_bound(
        markers.begin(), markers.end(), laneIndex,
        [](int64_t index, const PlayerLane::Marker& m) { return index < m.laneIndex; });
    if (it == markers.begin())
        return markers.front().filePosition;
    --it;
    // Markers before the one in use are history; keep the vector from growing while looping.
    // Each of them ended a round: passing the next marker is a loop back to the start.
    m_loopsHeard += it - markers.begin();
    it = markers.erase(markers.begin(), it);
    return it->filePosition + (laneIndex - it->laneIndex);
}

int64_t PlayerEngine::heardIndex()
{
    PlayerLane& lane = live();
    const int64_t heard = heardWritten() - lane.underrunSilence.load(std::memory_order_relaxed);
    return std::clamp<int64_t>(heard, 0, lane.consumed.load(std::memory_order_relaxed));
}

int64_t PlayerEngine::heardWritten()
{
    // Frames written to the output that have been heard by now.
    const double latencyFrames = m_output ? m_output->latency() * m_sampleRate : 0;
    return live().written.load(std::memory_order_acquire) -
           static_cast<int64_t>(std::llround(latencyFrames));
}

bool PlayerEngine::reachedEnd(int64_t heard)
{
    const int64_t end = live().endWritten.load(std::memory_order_relaxed);
    return end >= 0 && heard >= end;
}

int64_t PlayerEngine::currentFrame()
{
    if (!m_playing)
        return m_idleFrame;
    const int64_t heard = heardIndex();
    // At a cut the round ends: the frame after its last is the end of the file, not the
    // start of a round that will not be played.
    const int64_t cut = live().endOfRound.load();
    if (cut > 0 && heard >= cut)
        return toFilePosition(cut - 1) + 1;
    return toFilePosition(heard);
}

std::unique_ptr<AudioOutput> PlayerEngine::serverOutput(std::chrono::milliseconds wait)
{
    // A stream on the sound server, or null when the server does not answer within wait.
    std::shared_ptr<PulseConnection> connection = PulseConnection::instance(wait);
    if (!connection)
        return nullptr;
    auto output = std::make_unique<PulseOutput>(std::move(connection), m_streamName);
    if (m_volume)
        output->setVolume(*m_volume);
    output->setVolumeListener(m_volumeListener);
    if (!output->init(m_sampleRate, m_channels, this))
        return nullptr;
    return output;
}

bool PlayerEngine::openOutput()
{
    if (m_serverWanted) {
        m_output = serverOutput(PulseConnection::answerWait);
        standIn(!m_output);
    } else if (m_makeOutput) {
        m_output = m_makeOutput();
        if (m_output && !m_output->init(m_sampleRate, m_channels, this))
            m_output.reset();
    }
    if (m_output)
        return true;
    m_output = std::make_unique<NullOutput>();
    return m_output->init(m_sampleRate, m_channels, this);
}

void PlayerEngine::standIn(bool on)
{
    // The one word a user starting from a terminal gets: logging is off by default.
    static std::once_flag told;
    if (on)
        std::call_once(told, [] {
            std::fputs("tolvane player: no sound server answers: playing without sound until "
                       "one does\n",
                       stderr);
        });
    m_onStandIn = on;
    m_nextServerTry = Clock::now() + serverRetry;
}

void PlayerEngine::keepOutputAlive(bool tryNow)
{
    // Called often while playing. A sound server that went away leaves the null output in its
    // place, from the same frame; when the server is back the sound returns to it, again from
    // the frame being heard. Nothing here waits for a server: one that has not answered yet is
    // asked again at a later try.
    if (!m_playing || !m_output)
        return;
    if (m_output->failed()) {
        const bool wasServer = m_output->isSoundServer();
        const int64_t frame = currentFrame();
        stopDecoder();
        m_output.reset();
        // Another of the kind the player was given (tests keep their clock), else the null one.
        if (m_makeOutput)
            m_output = m_makeOutput();
        if (!m_output || !m_output->init(m_sampleRate, m_channels, this)) {
            m_output = std::make_unique<NullOutput>();
            m_output->init(m_sampleRate, m_channels, this);
        }
        if (wasServer && m_serverWanted) {
            qCWarning(lcPulse) << "the sound server went away: playing on without sound";
            standIn(true);
        }
        refill(frame);
        startDecoder();
        m_output->setPaused(false);
        return;
    }
    if (!m_onStandIn || (!tryNow && Clock::now() < m_nextServerTry))
        return;
    m_nextServerTry = Clock::now() + serverRetry;
    if (!PulseConnection::instance(std::chrono::milliseconds(0)))
        return;
    const int64_t frame = currentFrame();
    stopDecoder();
    m_output->setPaused(true); // one consumer of the ring at a time
    if (std::unique_ptr<AudioOutput> server = serverOutput(std::chrono::milliseconds(0))) {
        qCWarning(lcPulse) << "the sound server is back";
        m_output = std::move(server);
        m_onStandIn = false;
    }
    refill(frame);
    startDecoder();
    m_output->setPaused(false);
}

bool PlayerEngine::takeOver(OutputHandover& handover, std::optional<AudioClock::TimePoint> keptAt)
{
    // Ready to sound, with no output of its own: the other engine crossfades into this one.
    if (m_playing || m_output)
        return false;
    if (!m_prepared)
        refill(m_idleFrame);
    std::unique_lock lock(handover.mutex);
    if (handover.state != OutputHandover::State::Open)
        return false;
    handover.next = this;
    handover.rate = m_sampleRate;
    handover.channels = m_channels;
    handover.keptAt = keptAt;
    handover.state = OutputHandover::State::NextReady;
    handover.changed.notify_all();
    handover.changed.wait_for(lock, OutputHandover::patience,
                              [&] { return handover.state != OutputHandover::State::NextReady; });
    if (handover.state != OutputHandover::State::Given) {
        // The other engine is held up (its disk) or had no stream to give: a stream of our own,
        // after its fade.
        handover.state = OutputHandover::State::Abandoned;
        return false;
    }
    m_output = std::move(handover.output);
    lock.unlock();
    // The stream is this file's now: mixers show its name, and its volume is what was set.
    m_output->setStreamName(m_streamName);
    if (m_volume)
        m_output->setVolume(*m_volume);
    m_output->setVolumeListener(m_volumeListener);
    startDecoder();
    m_playing = true;
    return true;
}

void PlayerEngine::handOver(OutputHandover& handover)
{
    std::unique_lock lock(handover.mutex);
    handover.changed.wait_for(lock, OutputHandover::patience,
                              [&] { return handover.state != OutputHandover::State::Open; });
    if (handover.state == OutputHandover::State::NextReady && m_playing && m_output &&
        m_output->crossfadeTo(handover.next, handover.rate, handover.channels, handover.keptAt)) {
        // The stream renders the next sound from here on: this engine lets go of it whole.
        stopDecoder();
        m_playing = false;
        m_prepared = false;
        handover.output = std::move(m_output);
        handover.state = OutputHandover::State::Given;
        handover.changed.notify_all();
        return;
    }
    if (handover.state == OutputHandover::State::Open ||
        handover.state == OutputHandover::State::NextReady)
        handover.state = OutputHandover::State::Refused;
    handover.changed.notify_all();
    lock.unlock();
    halt(true);
}

bool PlayerEngine::play(std::optional<AudioClock::TimePoint> keptAt)
{
    if (m_playing)
        return true;
    if (!m_prepared)
        refill(m_idleFrame);
    if (!m_output && !openOutput())
        return false;
    startDecoder();
    if (keptAt)
        m_output->catchUp(*keptAt);
    m_output->setPaused(false);
    m_playing = true;
    keepOutputAlive(true);
    return true;
}

void PlayerEngine::halt(bool releaseOutput)
{
    if (!m_playing && !releaseOutput)
        return;
    const int64_t frame = currentFrame();
    stopDecoder();
    if (m_output)
        m_output->setPaused(true);
    m_playing = false;
    m_prepared = false;
    m_idleFrame = frame;
    if (releaseOutput)
        m_output.reset();
}

void PlayerEngine::setLoops(int value)
{
    m_loops = value;
    if (!m_playing) {
        // What a prepared player decoded holds for the new count unless it met the end of
        // the file or of the region: then it refills with the new count when it starts.
        const bool wrapped = live().markers.size() > 1;
        if (live().decodeFinished.load() || wrapped || !aheadMatches())
            m_prepared = false;
        return;
    }
    if (value == -1)
        loopOn();
    else
        endWithTheRoundBeingHeard();
}

void PlayerEngine::loopOn()
{
    PlayerLane& lane = live();
    // Switched off and on again before the cut was heard: the next round is in the ring.
    const int64_t cut = lane.endOfRound.exchange(-1);
    if (cut >= 0 && lane.endWritten.load() >= 0) {
        lane.endOfRound.store(cut); // too late: the round has ended
        return;
    }
    // Decoded through the region's end while repeat was off.
    if (lane.endWritten.load() < 0) {
        stopDecoder();
        if (!aheadMatches()) {
            refillFromTheHeardFrame();
            return;
        }
    }
    if (cut >= 0) {
        startDecoder();
        return;
    }
    // Switched on after the last frame went to the output (a file shorter than what the
    // output holds goes there whole), before the end was heard: go on from the frame being
    // heard, now looping (from the start when that is the end).
    if (lane.endWritten.load() >= 0) {
        int64_t frame = currentFrame();
        if (m_measuredLength >= 0 && frame >= m_measuredLength)
            frame = m_regionFirst;
        stopDecoder();
        refill(frame);
        startDecoder();
        return;
    }
    // Repeat switched on after the last frame was decoded but before it was heard: go on
    // from the start without a gap.
    if (lane.decodeFinished.load() && lane.endWritten.load() < 0) {
        stopDecoder();
        if (wrap(lane)) {
            lane.decodeFinished.store(false);
            startDecoder();
        }
        return;
    }
    startDecoder();
}

void PlayerEngine::endWithTheRoundBeingHeard()
{
    // Repeat switched off: the sound ends with the round being heard, although the decoder runs
    // up to a second ahead and may have wrapped into the next round already.
    stopDecoder();
    PlayerLane& lane = live();
    const int64_t heard = heardIndex();
    int64_t wrapAt = -1;
    bool atTheFilesEnd = true;
    for (size_t i = 1; i < lane.markers.size(); ++i) {
        if (lane.markers[i].laneIndex > heard) {
            wrapAt = lane.markers[i].laneIndex;
            atTheFilesEnd =
                lane.markers[i - 1].filePosition + (wrapAt - lane.markers[i - 1].laneIndex) ==
                m_measuredLength;
            break;
        }
    }
    // A wrap at the region's end: without repeat the sound plays on through it.
    if (wrapAt >= 0 && !atTheFilesEnd) {
        refillFromTheHeardFrame();
        return;
    }
    if (wrapAt < 0) {
        // Not wrapped yet: with the new count the decoder stops at the end of the file.
        startDecoder();
        return;
    }
    lane.endOfRound.store(wrapAt);
    if (lane.consumed.load() <= wrapAt)
        return; // render() keeps to the cut; what the decoder would add lies past it
    // The output took frames of the next round before it saw the cut: start again from the
    // frame being heard, up to the end of the file.
    const int64_t frame = currentFrame();
    refill(frame);
    startDecoder();
}

void PlayerEngine::seek(int64_t frame)
{
    if (!m_playing) {
        // A prepared player set to where it stands keeps what it has decoded: opening a
        // prepared neighbour at 0 must not decode its first buffer again.
        if (m_prepared && frame == m_idleFrame)
            return;
        if (m_prepared && advance(frame))
            return;
        m_prepared = false;
        m_idleFrame = frame;
        return;
    }
    stopDecoder();
    refill(frame);
    startDecoder();
    keepOutputAlive(true);
}
