#pragma once

#include "audiobuffer.h"
#include "result.h"

#include <QString>

#include <cstdint>
#include <memory>

struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    // Bits per sample of the file's own format: the PCM or lossless source depth, 0 for lossy
    // codecs.
    int bitsPerSample = 0;
};

enum class ReadStatus { Frames, EndOfStream, Error };

struct ReadResult {
    ReadStatus status = ReadStatus::Error;
    int64_t frames = 0;
};

// Reads any file FFmpeg reads as 32-bit float frames, on from the last position.
// One thread at a time; it may be created on one thread and used on another.
class AudioFile {
public:
    static Result<std::unique_ptr<AudioFile>> open(const QString& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const AudioFormat& fileFormat() const;
    // Length in frames as the container states it; 0 or less when it does not.
    int64_t length() const;
    // Seconds as the container states them; 0 when unknown.
    double statedDuration() const;
    // Frame index of the next frame a read returns.
    int64_t position() const;

    // Up to min(maxFrames, capacity) frames into buffer, one array per channel. Sets the
    // buffer's frame length; Frames with at least one frame, or EndOfStream, or Error.
    ReadResult read(AudioBuffer& buffer, int64_t maxFrames);
    // The same, interleaved into out (room for maxFrames x channels floats).
    ReadResult readInterleaved(float* out, int64_t maxFrames);
    // Sample-accurate: the next read starts exactly at frame.
    bool seek(int64_t frame);

    struct Decoder;

private:
    explicit AudioFile(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> m_decoder;
};
