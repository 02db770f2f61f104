#pragma once

#include "audioclock.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Fills the output's buffers. Called by the output with render() kept from running twice at
// once: on its own thread (libpulse's mainloop, the NullOutput thread), and from within the
// output's own calls (setPaused, reset, rewrite) on the thread that makes them, under the same
// exclusion. No locks, allocation, logging, signals or file access.
class RenderSource {
public:
    virtual ~RenderSource() = default;
    virtual void render(float* out, int64_t frames) noexcept = 0;
};

// Where frames go: the sound server or a real-time null sink. Every call but render comes from
// the player's engine thread. Nothing here reads a file or decodes: the functions handed to
// reset and rewrite run under the output's exclusion (libpulse's mainloop lock), so they only
// swap what the source renders from, prepared beforehand.
class AudioOutput {
public:
    // The highest rate every output takes (the sound server's protocol limit); players read
    // faster files resampled below it.
    static constexpr int maxSampleRate = 384000;
    // Seconds of sound an output keeps ahead of what is heard: enough to ride out a machine
    // whose cores are all busy. It costs nothing a user hears: the position is net of the
    // latency, and pause and seek flush it. Players hold this much decoded before they start.
    static constexpr double bufferSeconds = 0.5;

    virtual ~AudioOutput() = default;

    // Creates a stream, paused, pulling from source; false when no stream could be made.
    virtual bool init(int sampleRate, int channelCount, RenderSource* source) = 0;
    // Never cuts the sound: a pause fades out what is heard (over Fade::seconds, from the
    // source's next frames where the output holds none) and stops after it; a start fades in.
    virtual void setPaused(bool paused) = 0;
    // For the first start only: its first frame is the sound of the moment `since`, so what
    // would have played from then until the sound is heard (a step that waits for another
    // stream's fade) is rendered and not played: the sound goes on in time (keep position).
    virtual void catchUp(AudioClock::TimePoint since) { (void)since; }
    // From just after what may be heard already, the sound crossfades into what next renders
    // (its first frame the sound of keptAt's moment when that is given, see catchUp), and
    // next is the source from then on: a step that needs no stream of its own. False when the
    // output cannot (paused, not playing yet, no timing, another rate or channel count); it
    // then goes on as before.
    virtual bool crossfadeTo(RenderSource* next, int sampleRate, int channelCount,
                             std::optional<AudioClock::TimePoint> keptAt)
    {
        (void)next;
        (void)sampleRate;
        (void)channelCount;
        (void)keptAt;
        return false;
    }
    // Replaces everything buffered with a fade-out of what is heard; fn runs while render() is
    // guaranteed not to run (the source changes what it renders: it must not block), and what
    // render() gives after it fades in.
    virtual void reset(const std::function<void()>& fn) = 0;
    // How many of the frames rendered last the output could take back now (see rewrite); -1
    // when it takes none back. The count only shrinks as the sound goes on.
    virtual int64_t unheardFrames() { return -1; }
    // Takes back, with no fade, what it holds beyond what may be heard already, for the source
    // to render it again (a change to the sound from now on, heard at once rather than after the
    // buffer). fn gets the count of the frames rendered last that will not be heard; returning
    // true, the source has gone back by that many, and the output renders them again at once.
    // render() does not run during fn, which must not block. False when fn refused or the
    // output cannot take back (paused, fading, or what lies in between is not the source's
    // plain sound); the output then goes on as before.
    virtual bool rewrite(const std::function<bool(int64_t unheard)>& fn)
    {
        (void)fn;
        return false;
    }
    // The stream's own volume at the sound server, as its mixers show it (1 is the server's
    // 100 %): not a gain on the samples. Before init, the volume the stream starts at (without
    // one the server chooses). Asynchronous: nothing waits for the server. Outputs without a
    // server ignore it.
    virtual void setVolume(double volume) { (void)volume; }
    // Told the stream's volume, on a thread of the output's, once the stream is made and after
    // every change to it at the server (a mixer's too); never after the output is gone.
    virtual void setVolumeListener(std::function<void(double)> listener) { (void)listener; }
    // What mixers show for the stream (its media.name), from now on.
    virtual void setStreamName(const QByteArray& name) { (void)name; }
    // Seconds of sound handed to render's caller that have not been heard yet.
    virtual double latency() = 0;
    // The device went away; the stream produces nothing more.
    virtual bool failed() const = 0;
    virtual bool isSoundServer() const = 0;
    // The time the output plays in.
    virtual std::shared_ptr<AudioClock> clock() const { return AudioClock::steady(); }
};
