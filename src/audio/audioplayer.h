#pragma once

#include "result.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class AudioFile;
class AudioOutput;
class PlayerChannel;
struct PlayerCommand;
using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// Plays one file. A player is a handle on an engine thread of its own (PlayerEngine), which
// owns the file's reader and the output stream: the calls below that change the sound only
// queue a command and return at once, and the ones that ask where the sound is read what the
// engine last published, with the commands not carried out yet taken into account (a seek's
// target is the position from the moment it is asked for). So the thread that holds the player
// (the GUI thread) never reads the file, decodes, or waits for the sound server, whatever the
// disk or the server do. The handle is used by one thread at a time; a player prepared in the
// background is handed to the GUI thread. Dropping it never waits: the engine winds down on its
// own thread (EngineThreads). Only a started player holds an output stream. Times are seconds.
// Nothing here throws, and nothing waits for the sound server longer than
// PulseConnection::answerWait: without one that answers, the null output plays in its place
// until the server is back, which a playing engine notices by itself.
class AudioPlayer {
public:
    // Opens the file on the calling thread (not the GUI thread: opening reads it). Fails with an
    // error text when the file has no audio stream or no decoder, or states a rate or channel
    // count no real file has. Rates above what outputs take are resampled.
    static Result<std::unique_ptr<AudioPlayer>> create(const QString& path);
    // The same with a chosen output (tests inject a NullOutput that records what it receives).
    // The factory is called on the engine thread.
    static Result<std::unique_ptr<AudioPlayer>> create(const QString& path, OutputFactory output);
    // A player of a file opened already, with maxReadRate AudioOutput::maxSampleRate.
    static Result<std::unique_ptr<AudioPlayer>> create(std::unique_ptr<AudioFile> file,
                                                       OutputFactory output);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Waits until the engine has decoded the first buffer, so that play() starts at once: for a
    // player made ready in the background. False when it could not (or took longer than a
    // disk that answers at all would).
    bool prepareToPlay();
    // Prepares, then opens the output stream, paused, so that play() only has to start it: for
    // a player about to be played (the file given at start, made ready while the window is
    // built). The player then holds a stream until stop(). Waits like prepareToPlay(); false
    // when no output could be had (play() tries again).
    bool prepareOutput();
    // Starts or resumes at currentTime().
    void play();
    // A step from previous (still playing, or paused) to this player: previous stops, and this
    // one starts where previous's sound would have faded out, on previous's stream when it
    // can have it (crossfaded on it: no stream to start, nothing to wait for), else on a stream
    // of its own after previous's fade. With keepTime the position set counts as that of now:
    // what would have played until the sound is heard is skipped, so that the music goes on in
    // time (keep position).
    void playAfter(AudioPlayer& previous, bool keepTime);
    // Keeps the position.
    void pause();
    // Ends playback and releases the output stream; the position is kept.
    void stop();
    // Turns false by itself once the last frame has been heard (without repeat); the position
    // then returns to 0.
    bool isPlaying() const;
    // The position of the sound being heard; a seek's target from the moment it is asked for
    // until the sound is there.
    double currentTime() const;
    // Sample-accurate; the caller clamps to 0 ... duration().
    void setCurrentTime(double seconds);
    // 0 or less when unknown. The header's word until the decoder meets the end of the audio,
    // then the length it found there (up to about a second before the end is heard).
    double duration() const;
    // -1 loops for ever (gapless), 0 plays once. Takes effect at once: switched to 0 while
    // playing, the sound ends with the round being heard, also when the decoder has already
    // wrapped into the next one.
    void setNumberOfLoops(int loops);
    int numberOfLoops() const { return m_loops; }
    // How often the sound has gone back to the start of the file while looping, counted when
    // the wrap is heard. Only grows: seeks, pauses and the end keep it.
    int64_t loopsHeard() const;
    // The loop region in seconds: while looping, the sound goes from `end` back to `start`,
    // gapless and sample-accurate, and from the file's end too once it was sent past `end`.
    // Without repeat it plays through. An infinite `end` (or one past the file) is the file's
    // end; (0, infinity), the default, loops the whole file. A region shorter than
    // minLoopSeconds is widened to it. Takes effect at once: what the output holds ahead of the
    // sound being heard is decoded again when the new bounds change it.
    void setLoopRegion(double start, double end);
    static constexpr double minLoopSeconds = 0.02;

    // A linear gain applied to the samples as they are decoded, in float (no clipping here:
    // the caller keeps the result below full scale). While playing, what was decoded ahead and
    // is not heard yet is decoded again beside it, so the change is heard at once (within the
    // output's rewrite margin and PlayerEngine::regainSlackSeconds), moving to the new value
    // over gainRampSeconds; where that cannot be done without a seam (a loop's wrap or the end
    // just ahead, a fade under way) what was decoded plays first. Paused, a prepared first
    // buffer is decoded again at the next play. After a seek or before the first buffer it
    // applies at once. 1 until set; finite values above 0 only (others are taken as 1).
    void setGain(float gain);
    float gain() const { return m_gain; }
    static constexpr double gainRampSeconds = 0.05;

    // What the sound server's mixers show for the stream from the next play() on; the
    // application's name until set.
    void setStreamName(const QString& name);
    // The stream's own volume at the sound server (AudioOutput::setVolume): for the stream
    // held now and every one this player opens later; without one the server chooses. The
    // listener is told the stream's volume, on a thread of the output's, when a stream is made
    // and after every change at the server (a mixer's too). Owner thread; nothing waits.
    void setVolume(double volume);
    void setVolumeListener(std::function<void(double)> listener);
    // The highest volume mixers offer (the server's 150 %).
    static constexpr double maxVolume = 1.5;

    // True when the output in use is the real sound server (false: the null output).
    bool usesSoundServer() const;
    // True while the sound server is wanted but does not answer and the null output stands in
    // (not for a file the server cannot take at all).
    bool missesSoundServer() const;

    // Waits until the engine has carried out every command sent so far and filled what it can
    // (for tests, and for background threads that hand the player on); false after limit.
    bool sync(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    AudioPlayer(std::shared_ptr<PlayerChannel> channel, int sampleRate);
    uint64_t send(PlayerCommand command);

    std::shared_ptr<PlayerChannel> m_channel;
    int m_sampleRate = 0;
    // The owner's view of what it asked for, until the engine has done it.
    bool m_wantPlaying = false;
    uint64_t m_playStateSeq = 0; // the last play, pause or stop
    double m_heldAt = 0;         // where a pause or stop asked for holds the sound
    uint64_t m_seekSeq = 0;
    double m_seekTarget = 0;
    int m_loops = 0;
    float m_gain = 1.0f;
};
