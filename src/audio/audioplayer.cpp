#include "audioplayer.h"

#include "audiofile.h"
#include "audiooutput.h"
#include "nulloutput.h"
#include "pulseconnection.h"
#include "pulseoutput.h"
#include "spscring.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// The three roles: the owning thread controls, the decoder thread fills the ring, the output
// thread renders from it. Positions are counted in frames since the last reset of the ring.
struct AudioPlayer::Engine : RenderSource {
    std::unique_ptr<AudioFile> file; // decoder thread while it runs, else the owner
    OutputFactory makeOutput;        // immutable
    int sampleRate = 0;              // immutable: the rate read, at most what outputs take
    int channels = 0;                // immutable
    // The sound server is the output, and the null output stands in while it cannot be had.
    const bool serverWanted;
    double statedDuration = 0; // immutable
    // The length the decoder found at the end of the audio; -1 until it met it. Decoder writes.
    std::atomic<int64_t> measuredLength{-1};

    SpscRing ring;
    std::unique_ptr<AudioOutput> output; // owner thread only
    std::jthread decoder;                // owner thread only
    std::vector<float> chunk;            // decoder thread while it runs, else the owner

    std::atomic<int> loops{0};
    std::atomic<bool> decodeFinished{false}; // decoder writes (release), output reads
    std::atomic<int64_t> written{0};         // output thread: frames rendered incl. silence
    std::atomic<int64_t> consumed{0};        // output thread: frames taken from the ring
    std::atomic<int64_t> underrunSilence{0}; // output thread: silence padded mid-stream
    std::atomic<int64_t> endWritten{-1};     // output thread: `written` at the last frame
    // Ring index at which the sound ends although the ring holds more: repeat was switched off
    // after the decoder had wrapped into the next round. -1: none. Owner writes, output reads.
    std::atomic<int64_t> endOfRound{-1};
    int64_t pushed = 0; // decoder thread while it runs, else the owner
    // The loop region in file frames: a round goes from regionFirst to regionEnd (-1: the end of
    // the file). Decoder thread while it runs, else the owner: set with the decoder stopped.
    int64_t regionFirst = 0;
    int64_t regionEnd = -1;
    // The gain asked for (owner writes, decoder reads) and the one the last decoded frame got
    // (decoder thread while it runs, else the owner).
    std::atomic<float> gainTarget{1.0f};
    float gainApplied = 1.0f;
    float gainStep = 0.0f;       // decoder thread while it runs: per frame, towards gainTarget
    float gainStepTarget = 1.0f; // decoder thread while it runs: the target gainStep leads to
    // The ring index from which every frame decoded got gainApplied (decoder thread while it
    // runs, else the owner).
    int64_t gainSettledFrom = 0;

    // Where ring frames come from in the file: frame `ringIndex` of the ring is file frame
    // `filePosition`, and so on until the next marker (a loop back to the start).
    struct Marker {
        int64_t ringIndex;
        int64_t filePosition;
    };
    std::mutex markerMutex;
    std::vector<Marker> markers; // guarded by markerMutex (owner and decoder threads)

    bool playing = false;            // owner thread only
    bool onStandIn = false;          // owner thread only: the null output stands in for the server
    Clock::time_point nextServerTry; // owner thread only
    bool prepared = false;           // owner thread only: the ring holds sound from `idleFrame` on
    int64_t idleFrame = 0;           // owner thread only: the position while not playing
    int64_t loopsHeard = 0;          // owner thread only: wraps of the repeat loop heard so far
    QByteArray streamName;           // owner thread only
    std::optional<double> volume;    // owner thread only
    std::function<void(double)> volumeListener; // owner thread only

    Engine(std::unique_ptr<AudioFile> audio, OutputFactory factory)
        : file(std::move(audio)), makeOutput(std::move(factory)), sampleRate(file->readRate()),
          channels(file->fileFormat().channelCount),
          serverWanted(!makeOutput && !nullOutputChosen() &&
                       PulseOutput::takes(sampleRate, channels)),
          ring(ringFloats(sampleRate, channels)), chunk(static_cast<size_t>(chunkFrames * channels))
    {
        if (!makeOutput && !serverWanted && !nullOutputChosen())
            qCWarning(lcPulse) << "the sound server takes no" << channels
                               << "channels: playing without sound";
        statedDuration = file->length() > 0 ? static_cast<double>(file->length()) / sampleRate
                                            : file->statedDuration();
    }

    double duration() const
    {
        const int64_t measured = measuredLength.load(std::memory_order_relaxed);
        return measured >= 0 ? static_cast<double>(measured) / sampleRate : statedDuration;
    }

    ~Engine() override
    {
        stopDecoder();
        output.reset();
    }

    void render(float* out, int64_t frames) noexcept override
    {
        // Read the flag before taking frames: once it is set, everything has been pushed.
        const bool finished = decodeFinished.load(std::memory_order_acquire);
        const int64_t taken = consumed.load(std::memory_order_relaxed);
        int64_t cut = endOfRound.load(std::memory_order_acquire);
        const int64_t allowed = cut < 0 ? frames : std::clamp<int64_t>(cut - taken, 0, frames);
        const auto wanted = static_cast<size_t>(frames * channels);
        const size_t got = ring.pop(out, static_cast<size_t>(allowed * channels));
        int64_t gotFrames = static_cast<int64_t>(got) / channels;
        // Publish what was taken, then look for a cut once more: either the owner sees this
        // count when it sets a cut, or this look sees the cut (both sequentially consistent).
        // Frames past a cut are still in `out`, not yet handed to the device: silence them.
        consumed.store(taken + gotFrames);
        if (cut < 0) {
            cut = endOfRound.load();
            if (cut >= 0 && taken + gotFrames > cut) {
                gotFrames = std::max<int64_t>(cut - taken, 0);
                consumed.store(taken + gotFrames);
            }
        }
        std::fill(out + gotFrames * channels, out + wanted, 0.0f);
        const int64_t before = written.load(std::memory_order_relaxed);
        if (gotFrames < frames) {
            if (finished || (cut >= 0 && taken + gotFrames >= cut)) {
                int64_t none = -1;
                endWritten.compare_exchange_strong(none, before + gotFrames,
                                                   std::memory_order_relaxed);
            } else {
                underrunSilence.fetch_add(frames - gotFrames, std::memory_order_relaxed);
            }
        }
        written.store(before + frames, std::memory_order_release);
    }

    // Decodes one chunk (of at most `most` frames) into the ring; false at the end of the
    // stream (no more to come).
    bool decodeChunk(int64_t most = chunkFrames)
    {
        const bool looping = loops.load() == -1;
        int64_t wanted =
            std::min({static_cast<int64_t>(ring.writable()) / channels, chunkFrames, most});
        // A read of nothing would be taken for the end of the stream.
        if (wanted <= 0)
            return true;
        if (looping && regionEnd >= 0) {
            // A round ends on the region's last frame, not a frame later.
            const int64_t at = file->position();
            if (at == regionEnd && wrap())
                return true;
            if (at < regionEnd)
                wanted = std::min(wanted, regionEnd - at);
        }
        const ReadResult result = file->readInterleaved(chunk.data(), wanted);
        if (result.status == ReadStatus::Frames) {
            applyGain(result.frames);
            ring.push(chunk.data(), static_cast<size_t>(result.frames * channels));
            pushed += result.frames;
            return true;
        }
        // The end, or an error in a damaged file: either way what was decoded is all there is,
        // whatever the header said.
        if (const std::optional<int64_t> measured = file->measuredLength())
            measuredLength.store(*measured, std::memory_order_relaxed);
        if (looping && wrap())
            return true;
        decodeFinished.store(true, std::memory_order_release);
        return false;
    }

    // Scales the decoded chunk, moving from the gain applied so far to the one asked for by
    // a fixed step per frame, so that a change never steps the waveform.
    void applyGain(int64_t frames)
    {
        const float target = gainTarget.load(std::memory_order_relaxed);
        float* samples = chunk.data();
        int64_t f = 0;
        if (gainApplied != target) {
            if (gainStepTarget != target) {
                gainStepTarget = target;
                gainStep = static_cast<float>((target - gainApplied) /
                                              std::max(1.0, gainRampSeconds * sampleRate));
            }
            const float step = gainStep;
            for (; f < frames && gainApplied != target; ++f) {
                gainApplied += step;
                if (step == 0 || (step > 0 ? gainApplied >= target : gainApplied <= target))
                    gainApplied = target;
                for (int c = 0; c < channels; ++c)
                    samples[f * channels + c] *= gainApplied;
            }
            gainSettledFrom = pushed + f;
        }
        if (target == 1.0f)
            return;
        for (int64_t k = f * channels; k < frames * channels; ++k)
            samples[k] *= target;
    }

    // Goes on from the first frame of the loop. Refused when nothing was decoded since the last
    // wrap there: a region past the end of what the file holds, or an empty file, would wrap
    // for ever.
    bool wrap()
    {
        {
            std::lock_guard lock(markerMutex);
            if (!markers.empty() && markers.back().ringIndex == pushed &&
                markers.back().filePosition == regionFirst)
                return false;
        }
        if (!file->seek(regionFirst))
            return false;
        std::lock_guard lock(markerMutex);
        markers.push_back({pushed, regionFirst});
        return true;
    }

    // Whether what the ring holds past the frame being heard is what the decoder would decode
    // now, with the loop count and region as they are. The decoder must be stopped.
    bool aheadMatches()
    {
        if (loops.load() != -1)
            return true; // the region plays through: nothing decoded depends on it
        const int64_t heard = heardIndex();
        const int64_t length = measuredLength.load();
        std::lock_guard lock(markerMutex);
        for (size_t i = 0; i < markers.size(); ++i) {
            const Marker& marker = markers[i];
            const bool wraps = i + 1 < markers.size();
            const int64_t to = wraps ? markers[i + 1].ringIndex : pushed;
            if (to <= heard)
                continue;
            const int64_t from = std::max(heard, marker.ringIndex);
            const int64_t first = marker.filePosition + (from - marker.ringIndex);
            const int64_t last = marker.filePosition + (to - marker.ringIndex);
            // Sound sent past the region's end plays on to the file's end.
            const bool inRound = regionEnd >= 0 && first <= regionEnd;
            if (inRound && last > regionEnd)
                return false;
            if (wraps && (last != (inRound ? regionEnd : length) ||
                          markers[i + 1].filePosition != regionFirst))
                return false;
        }
        return true;
    }

    // Decodes again from the frame being heard, flushing what the output holds.
    void refillFromTheHeardFrame()
    {
        const int64_t frame = currentFrame();
        stopDecoder();
        refill(frame);
        startDecoder();
    }

    // A new gain heard at once: what was decoded ahead (the ring, and what the output can take
    // back) is decoded again from the first frame not heard yet, moving there from the gain
    // heard by the usual ramp. False when that cannot be done without a seam (a loop's wrap,
    // the end, an underrun or a ramp in what would be decoded again; a fade under way); the
    // new gain then follows what was decoded already. Owner thread; the decoder is stopped.
    bool regainAhead(float gain)
    {
        if (!playing || !output || endOfRound.load() >= 0)
            return false;
        const int64_t end = pushed;
        const int64_t endPosition = file->position();
        return output->rewrite([&](int64_t unheard) {
            const int64_t taken = consumed.load();
            if (unheard > taken || underrunSilence.load() != 0 || endWritten.load() >= 0)
                return false;
            const int64_t from = taken - unheard;
            if (from < gainSettledFrom)
                return false;
            int64_t position = 0;
            {
                std::lock_guard lock(markerMutex);
                if (markers.empty() || markers.back().ringIndex > from)
                    return false;
                position = markers.back().filePosition + (from - markers.back().ringIndex);
            }
            if (file->position() != position && !file->seek(position)) {
                file->seek(endPosition);
                return false;
            }
            ring.clear();
            consumed.store(from);
            written.store(written.load() - unheard);
            pushed = from;
            decodeFinished.store(false);
            gainTarget.store(gain);
            // The output renders the frames it gave back at once: they must be in the ring (it
            // holds more than the output does). They were decoded before, so a file still being
            // written holds them. The decoder thread goes on from where this stops.
            while (pushed < end && ring.writable() >= static_cast<size_t>(channels) &&
                   decodeChunk(end - pushed)) {
            }
            return true;
        });
    }

    void setRegion(int64_t first, int64_t end)
    {
        if (first == regionFirst && end == regionEnd)
            return;
        stopDecoder();
        regionFirst = first;
        regionEnd = end;
        if (aheadMatches()) {
            if (playing)
                startDecoder();
            return;
        }
        if (playing)
            refillFromTheHeardFrame();
        else
            prepared = false;
    }

    void decodeLoop(std::stop_token stop)
    {
        // Waking once per half chunk keeps the ring nearly full at a handful of wake-ups a
        // second, and a stop request cuts the wait short.
        const auto wait = std::chrono::microseconds(chunkFrames * 1000000 / sampleRate / 2);
        std::mutex idle;
        std::condition_variable_any wake;
        std::unique_lock lock(idle);
        while (!stop.stop_requested()) {
            // A file still being written is read only as far as it goes, so that a stop never
            // waits for its writer.
            if (static_cast<int64_t>(ring.writable()) / channels < chunkFrames ||
                !file->readsWithoutWaiting(chunkFrames)) {
                wake.wait_for(lock, stop, wait, [] { return false; });
                continue;
            }
            if (!decodeChunk())
                return;
        }
    }

    void startDecoder()
    {
        if (!decoder.joinable() && !decodeFinished.load())
            decoder = std::jthread([this](std::stop_token stop) {
                try {
                    decodeLoop(stop);
                } catch (const std::exception&) {
                    // Nothing more to play; the output plays out what the ring holds.
                    decodeFinished.store(true, std::memory_order_release);
                }
            });
    }

    void stopDecoder()
    {
        if (decoder.joinable()) {
            decoder.request_stop();
            decoder.join();
        }
        decoder = std::jthread();
    }

    // Empties the ring and positions the file at frame, with what the output holds decoded
    // (AudioOutput::bufferSeconds): it asks for its whole buffer at once when it starts and
    // after the flush here, and what the ring lacked then would be silence. The decoder must be
    // stopped; the output is kept out of render() until the ring is full again.
    void refill(int64_t frame)
    {
        auto fill = [&] {
            ring.clear();
            written.store(0);
            consumed.store(0);
            underrunSilence.store(0);
            endWritten.store(-1);
            endOfRound.store(-1);
            decodeFinished.store(false);
            pushed = 0;
            // The ring starts anew here: nothing heard before to move from.
            gainApplied = gainTarget.load();
            gainStepTarget = gainApplied;
            gainSettledFrom = 0;
            {
                std::lock_guard lock(markerMutex);
                markers.assign(1, {0, frame});
            }
            if (file->position() != frame)
                file->seek(frame);
            // Beyond what the writer of a growing file has reached, the decoder thread takes
            // over: a seek there must not hold up the caller (the window) until the writer gets
            // there. Anywhere short of it the writer stays far ahead of the prefill.
            if (file->readsWithoutWaiting(1))
                while (decodeChunk() &&
                       static_cast<int64_t>(ring.readable()) / channels < prefillFrames()) {
                }
        };
        if (output)
            output->reset(fill);
        else
            fill();
        prepared = true;
        idleFrame = frame;
    }

    // Moves a prepared player that has no output yet on to frame, a little ahead of where it
    // stands, without a seek: the frames up to it are dropped from the ring, or decoded and
    // dropped beyond it. A neighbour prepared at the kept fraction of the file being played
    // lands here when the user steps to it. False when frame is not within reach.
    bool advance(int64_t frame)
    {
        const int64_t held = static_cast<int64_t>(ring.readable()) / channels;
        {
            std::lock_guard lock(markerMutex);
            if (output || decoder.joinable() || markers.size() != 1 || frame < idleFrame)
                return false;
        }
        const int64_t end = idleFrame + held; // where the file stands
        if (file->position() != end || frame - end > maxAdvanceFrames() ||
            !file->readsWithoutWaiting(frame - end + chunkFrames))
            return false;
        const int64_t fromRing = std::min(frame - idleFrame, held);
        for (int64_t left = fromRing; left > 0;) {
            const int64_t n = std::min(left, chunkFrames);
            ring.pop(chunk.data(), static_cast<size_t>(n * channels));
            left -= n;
        }
        for (int64_t left = frame - idleFrame - fromRing; left > 0;) {
            const ReadResult read =
                file->readInterleaved(chunk.data(), std::min(left, chunkFrames));
            if (read.status != ReadStatus::Frames)
                return false;
            left -= read.frames;
        }
        pushed = held - fromRing;
        {
            std::lock_guard lock(markerMutex);
            markers.assign(1, {0, frame});
        }
        idleFrame = frame;
        while (static_cast<int64_t>(ring.readable()) / channels < prefillFrames() &&
               file->readsWithoutWaiting(chunkFrames) && decodeChunk()) {
        }
        return true;
    }

    // Decoding this far ahead costs less than a seek that lands exactly.
    int64_t maxAdvanceFrames() const { return 4 * static_cast<int64_t>(sampleRate); }

    // What the output asks for at once, and a chunk more.
    int64_t prefillFrames() const
    {
        return std::min<int64_t>(std::llround(AudioOutput::bufferSeconds * sampleRate) +
                                     chunkFrames,
                                 static_cast<int64_t>(ring.capacity()) / channels - chunkFrames);
    }

    int64_t toFilePosition(int64_t ringIndex)
    {
        std::lock_guard lock(markerMutex);
        auto it =
            std::upper_bound(markers.begin(), markers.end(), ringIndex,
                             [](int64_t index, const Marker& m) { return index < m.ringIndex; });
        if (it == markers.begin())
            return markers.front().filePosition;
        --it;
        // Markers before the one in use are history; keep the vector from growing while looping.
        // Each of them ended a round: passing the next marker is a loop back to the start.
        loopsHeard += it - markers.begin();
        it = markers.erase(markers.begin(), it);
        return it->filePosition + (ringIndex - it->ringIndex);
    }

    // The ring index of the frame being heard.
    int64_t heardIndex()
    {
        const int64_t heard = heardWritten() - underrunSilence.load(std::memory_order_relaxed);
        return std::clamp<int64_t>(heard, 0, consumed.load(std::memory_order_relaxed));
    }

    // Frames written to the output that have been heard by now.
    int64_t heardWritten()
    {
        const double latencyFrames = output ? output->latency() * sampleRate : 0;
        return written.load(std::memory_order_acquire) -
               static_cast<int64_t>(std::llround(latencyFrames));
    }

    bool reachedEnd(int64_t heard) const
    {
        const int64_t end = endWritten.load(std::memory_order_relaxed);
        return end >= 0 && heard >= end;
    }

    int64_t currentFrame()
    {
        if (!playing)
            return idleFrame;
        const int64_t heard = heardIndex();
        // At a cut the round ends: the frame after its last is the end of the file, not the
        // start of a round that will not be played.
        const int64_t cut = endOfRound.load();
        if (cut > 0 && heard >= cut)
            return toFilePosition(cut - 1) + 1;
        return toFilePosition(heard);
    }

    // A stream on the sound server, or null when the server does not answer within wait.
    std::unique_ptr<AudioOutput> serverOutput(std::chrono::milliseconds wait)
    {
        std::shared_ptr<PulseConnection> connection = PulseConnection::instance(wait);
        if (!connection)
            return nullptr;
        auto output = std::make_unique<PulseOutput>(std::move(connection), streamName);
        if (volume)
            output->setVolume(*volume);
        output->setVolumeListener(volumeListener);
        if (!output->init(sampleRate, channels, this))
            return nullptr;
        return output;
    }

    bool openOutput()
    {
        if (serverWanted) {
            output = serverOutput(PulseConnection::answerWait);
            standIn(!output);
        } else if (makeOutput) {
            output = makeOutput();
            if (output && !output->init(sampleRate, channels, this))
                output.reset();
        }
        if (output)
            return true;
        output = std::make_unique<NullOutput>();
        return output->init(sampleRate, channels, this);
    }

    void standIn(bool on)
    {
        // The one word a user starting from a terminal gets: logging is off by default.
        static std::once_flag told;
        if (on)
            std::call_once(told, [] {
                std::fputs("tolvane player: no sound server answers: playing without sound until "
                           "one does\n",
                           stderr);
            });
        onStandIn = on;
        nextServerTry = Clock::now() + serverRetry;
    }

    // Called often while playing (the model's tick asks for the position). A sound server that
    // went away leaves the null output in its place, from the same frame; when the server is
    // back the sound returns to it, again from the frame being heard. Nothing here waits for a
    // server: one that has not answered yet is asked again at a later try.
    void keepOutputAlive(bool tryNow = false)
    {
        if (!playing || !output)
            return;
        if (output->failed()) {
            const bool wasServer = output->isSoundServer();
            const int64_t frame = currentFrame();
            stopDecoder();
            output.reset();
            output = std::make_unique<NullOutput>();
            output->init(sampleRate, channels, this);
            if (wasServer && serverWanted) {
                qCWarning(lcPulse) << "the sound server went away: playing on without sound";
                standIn(true);
            }
            refill(frame);
            startDecoder();
            output->setPaused(false);
            return;
        }
        if (!onStandIn || (!tryNow && Clock::now() < nextServerTry))
            return;
        nextServerTry = Clock::now() + serverRetry;
        if (!PulseConnection::instance(std::chrono::milliseconds(0)))
            return;
        const int64_t frame = currentFrame();
        stopDecoder();
        output->setPaused(true); // one consumer of the ring at a time
        if (std::unique_ptr<AudioOutput> server = serverOutput(std::chrono::milliseconds(0))) {
            qCWarning(lcPulse) << "the sound server is back";
            output = std::move(server);
            onStandIn = false;
        }
        refill(frame);
        startDecoder();
        output->setPaused(false);
    }

    bool play()
    {
        if (playing)
            return true;
        if (!prepared)
            refill(idleFrame);
        if (!output && !openOutput())
            return false;
        startDecoder();
        output->setPaused(false);
        playing = true;
        keepOutputAlive(true);
        return true;
    }

    void halt(bool releaseOutput)
    {
        if (!playing && !releaseOutput)
            return;
        const int64_t frame = currentFrame();
        stopDecoder();
        if (output)
            output->setPaused(true);
        playing = false;
        prepared = false;
        idleFrame = frame;
        if (releaseOutput)
            output.reset();
    }

    void setLoops(int value)
    {
        loops.store(value);
        if (!playing) {
            // What a prepared player decoded holds for the new count unless it met the end of
            // the file or of the region: then it refills with the new count when it starts.
            std::unique_lock lock(markerMutex);
            const bool wrapped = markers.size() > 1;
            lock.unlock();
            if (decodeFinished.load() || wrapped || !aheadMatches())
                prepared = false;
            return;
        }
        if (value == -1)
            loopOn();
        else
            endWithTheRoundBeingHeard();
    }

    void loopOn()
    {
        // Switched off and on again before the cut was heard: the next round is in the ring.
        const int64_t cut = endOfRound.exchange(-1);
        if (cut >= 0 && endWritten.load() >= 0) {
            endOfRound.store(cut); // too late: the round has ended
            return;
        }
        // Decoded through the region's end while repeat was off.
        if (endWritten.load() < 0) {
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
        // output holds goes there whole), before the owner saw the end: go on from the frame
        // being heard, now looping (from the start when that is the end).
        if (endWritten.load() >= 0) {
            int64_t frame = currentFrame();
            if (const int64_t length = measuredLength.load(); length >= 0 && frame >= length)
                frame = regionFirst;
            stopDecoder();
            refill(frame);
            startDecoder();
            return;
        }
        // Repeat switched on after the last frame was decoded but before it was heard: go on
        // from the start without a gap.
        if (decodeFinished.load() && endWritten.load() < 0) {
            stopDecoder();
            if (wrap()) {
                decodeFinished.store(false);
                startDecoder();
            }
            return;
        }
        startDecoder();
    }

    // Repeat switched off: the sound ends with the round being heard, although the decoder runs
    // up to half a second ahead and may have wrapped into the next round already.
    void endWithTheRoundBeingHeard()
    {
        stopDecoder(); // no marker appears while we look
        const int64_t heard = heardIndex();
        int64_t wrap = -1;
        bool atTheFilesEnd = true;
        {
            std::lock_guard lock(markerMutex);
            for (size_t i = 1; i < markers.size(); ++i) {
                if (markers[i].ringIndex > heard) {
                    wrap = markers[i].ringIndex;
                    atTheFilesEnd =
                        markers[i - 1].filePosition + (wrap - markers[i - 1].ringIndex) ==
                        measuredLength.load();
                    break;
                }
            }
        }
        // A wrap at the region's end: without repeat the sound plays on through it.
        if (wrap >= 0 && !atTheFilesEnd) {
            refillFromTheHeardFrame();
            return;
        }
        if (wrap < 0) {
            // Not wrapped yet: with the new count the decoder stops at the end of the file.
            startDecoder();
            return;
        }
        endOfRound.store(wrap);
        if (consumed.load() <= wrap)
            return; // render() keeps to the cut; what the decoder would add lies past it
        // The output took frames of the next round before it saw the cut: start again from the
        // frame being heard, up to the end of the file.
        const int64_t frame = currentFrame();
        refill(frame);
        startDecoder();
    }

    bool isPlaying()
    {
        if (!playing)
            return false;
        keepOutputAlive();
        if (!reachedEnd(heardWritten()))
            return true;
        halt(false);
        idleFrame = 0;
        return false;
    }

    void seek(double seconds)
    {
        const int64_t frame = std::max<int64_t>(0, std::llround(seconds * sampleRate));
        if (!playing) {
            // A prepared player set to where it stands keeps what it has decoded: opening a
            // prepared neighbour at 0 must not decode its first buffer again.
            if (prepared && frame == idleFrame)
                return;
            if (prepared && advance(frame))
                return;
            prepared = false;
            idleFrame = frame;
            return;
        }
        stopDecoder();
        refill(frame);
        startDecoder();
        keepOutputAlive(true);
    }
};

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::create(const QString& path)
{
    return create(path, OutputFactory());
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::create(const QString& path, OutputFactory output)
{
    using R = Result<std::unique_ptr<AudioPlayer>>;
    auto file = AudioFile::open(path, AudioOutput::maxSampleRate);
    if (!file)
        return R::failure(file.error(), file.errorText());
    return create(file.take(), std::move(output));
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::create(std::unique_ptr<AudioFile> file,
                                                         OutputFactory output)
{
    using R = Result<std::unique_ptr<AudioPlayer>>;
    if (!file || file->readRate() > AudioOutput::maxSampleRate)
        return R::failure(AudioError::Output, QStringLiteral("no file, or a rate no output takes"));
    try {
        auto engine = std::make_unique<Engine>(std::move(file), std::move(output));
        return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(engine)));
    } catch (const std::exception& error) {
        return R::failure(AudioError::Output, QString::fromUtf8(error.what()));
    }
}

AudioPlayer::AudioPlayer(std::unique_ptr<Engine> engine) : m_engine(std::move(engine)) {}

AudioPlayer::~AudioPlayer() = default;

bool AudioPlayer::prepareToPlay()
{
    try {
        if (!m_engine->prepared && !m_engine->playing)
            m_engine->refill(m_engine->idleFrame);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool AudioPlayer::prepareOutput()
{
    try {
        if (!m_engine->prepared && !m_engine->playing)
            m_engine->refill(m_engine->idleFrame);
        return m_engine->output || m_engine->openOutput();
    } catch (const std::exception&) {
        return false;
    }
}

bool AudioPlayer::play()
{
    try {
        return m_engine->play();
    } catch (const std::exception&) {
        // No thread or no memory for the output: not playing.
        return false;
    }
}

void AudioPlayer::pause()
{
    m_engine->halt(false);
}

void AudioPlayer::stop()
{
    m_engine->halt(true);
}

bool AudioPlayer::isPlaying()
{
    return m_engine->isPlaying();
}

double AudioPlayer::currentTime()
{
    m_engine->keepOutputAlive();
    return static_cast<double>(m_engine->currentFrame()) / m_engine->sampleRate;
}

void AudioPlayer::setCurrentTime(double seconds)
{
    try {
        m_engine->seek(std::isfinite(seconds) ? seconds : 0);
    } catch (const std::exception&) {
        m_engine->halt(false);
    }
}

double AudioPlayer::duration() const
{
    return m_engine->duration();
}

void AudioPlayer::setNumberOfLoops(int loops)
{
    m_engine->setLoops(loops < 0 ? -1 : 0);
}

int AudioPlayer::numberOfLoops() const
{
    return m_engine->loops.load();
}

int64_t AudioPlayer::loopsHeard()
{
    m_engine->keepOutputAlive();
    m_engine->currentFrame(); // counts the wraps heard by now
    return m_engine->loopsHeard;
}

void AudioPlayer::setLoopRegion(double start, double end)
{
    const int rate = m_engine->sampleRate;
    const int64_t first =
        std::isfinite(start) && start > 0 ? std::llround(std::min(start, 1e9) * rate) : 0;
    int64_t last = -1;
    if (std::isfinite(end) && end < 1e9)
        last = std::max(std::llround(end * rate),
                        first + std::llround(AudioPlayer::minLoopSeconds * rate));
    try {
        m_engine->setRegion(first, last);
    } catch (const std::exception&) {
        m_engine->halt(false);
    }
}

void AudioPlayer::setGain(float gain)
{
    gain = std::isfinite(gain) && gain > 0 ? gain : 1.0f;
    Engine& engine = *m_engine;
    if (gain == engine.gainTarget.load())
        return;
    if (!engine.playing) {
        engine.gainTarget.store(gain);
        // A prepared first buffer would play at the gain it was decoded with.
        engine.prepared = false;
        return;
    }
    try {
        engine.stopDecoder();
        if (!engine.regainAhead(gain))
            engine.gainTarget.store(gain);
        engine.startDecoder();
    } catch (const std::exception&) {
        engine.halt(false);
    }
}

float AudioPlayer::gain() const
{
    return m_engine->gainTarget.load();
}

void AudioPlayer::setStreamName(const QString& name)
{
    m_engine->streamName = name.toUtf8();
}

void AudioPlayer::setVolume(double volume)
{
    m_engine->volume = volume;
    if (m_engine->output)
        m_engine->output->setVolume(volume);
}

void AudioPlayer::setVolumeListener(std::function<void(double)> listener)
{
    m_engine->volumeListener = listener;
    if (m_engine->output)
        m_engine->output->setVolumeListener(std::move(listener));
}

bool AudioPlayer::missesSoundServer() const
{
    return m_engine->onStandIn;
}

bool AudioPlayer::usesSoundServer() const
{
    return m_engine->output && m_engine->output->isSoundServer();
}
