#pragma once

#include "audiobuffer.h"
#include "result.h"
#include "samplemagnitude.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    // Bits per sample of the file's own format: the PCM or lossless source depth, 0 for lossy
    // codecs.
    int bitsPerSample = 0;
};

class GrowingFile;
class SourceFile;

enum class ReadStatus { Frames, EndOfStream, Error };

struct ReadResult {
    ReadStatus status = ReadStatus::Error;
    int64_t frames = 0;
};

// Frames of a read left where the decoder put them (AudioFile::readDecoded), in its own sample
// format: valid until the next call on the file that gave them.
struct DecodedFrames {
    SampleMagnitude::Format format = SampleMagnitude::Format::F32LE;
    int channelCount = 0;
    int64_t frames = 0;
    // One array per channel, or with interleaved one array of all channels frame by frame; each
    // at the first frame of the read.
    bool interleaved = false;
    std::vector<const uint8_t*> planes;

    // The largest magnitude among frames [from, to), every channel, at least peak, as it is in
    // the floats a read() of the same frames gives (SampleMagnitude::largest).
    float largestMagnitude(int64_t from, int64_t to, float peak) const;
};

// Reads any file FFmpeg reads as 32-bit float frames, on from the last position: every frame
// in the channels and at the rate the stream starts with (SampleConverter), samples that are not
// finite numbers as 0. FFmpeg reads only what it is handed, never a path of its own.
// One thread at a time; it may be created on one thread and used on another. Never throws.
class AudioFile {
public:
    // Beyond these a header is damaged or hostile (DSD reaches FFmpeg as PCM below 400 kHz), and
    // everything sized from it must stay bounded: such files do not open.
    static constexpr int maxChannels = 64;
    static constexpr int maxSampleRate = 1536000;

    // With maxReadRate above 0, a file of a higher rate is read resampled to the highest whole
    // fraction of its rate that does not exceed maxReadRate (768 kHz -> 384 kHz). Anything but
    // a regular file fails at once with NotFound (SourceFile::open), and the reads end where the
    // file ended when it was opened.
    static Result<std::unique_ptr<AudioFile>> open(const QString& path, int maxReadRate = 0);
    // The same for a file opened already, which other readers may read meanwhile.
    static Result<std::unique_ptr<AudioFile>> open(std::shared_ptr<const SourceFile> file,
                                                   int maxReadRate = 0);
    // A CAF file still being written, read behind its writer: a read past what is written waits
    // for the writer (the writer runs many times faster than real time), and the end of the
    // stream is the end of the finished file; a writer that fails ends the reads with Error.
    // The length is the one the file will have (GrowingFile::statedFrames()).
    static Result<std::unique_ptr<AudioFile>> openGrowing(std::shared_ptr<GrowingFile> file,
                                                          int maxReadRate = 0);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const AudioFormat& fileFormat() const;
    // Frames a second of what a read delivers: the file's own rate unless open() lowered it.
    // Lengths, positions and seeks count frames at this rate.
    int readRate() const;
    // Length in frames as the container states it; 0 or less when it does not. A file that
    // states none is measured at open: a PCM data chunk by its size up to the end of the file
    // (a cut or streamed WAV), other streams by the timestamps of their last packets (FLAC with
    // a total of 0).
    int64_t length() const;
    // Seconds as the container states them; 0 when unknown.
    double statedDuration() const;
    // A length known better than the container states it, in frames at the file's own rate:
    // a chained Ogg Vorbis file's, of all its links (FFmpeg states one link's).
    void stateLength(int64_t frames);
    // Frame index of the next frame a read returns.
    int64_t position() const;
    // The length the reads found: the frame at which they met the end of the audio (or an
    // error that ends it), counted from a known position. Absent until then. A header may
    // overstate or understate what the file holds; this is what it holds.
    std::optional<int64_t> measuredLength() const;

    // Up to min(maxFrames, capacity) frames into buffer, one array per channel. Sets the
    // buffer's frame length; Frames with at least one frame, or EndOfStream, or Error.
    ReadResult read(AudioBuffer& buffer, int64_t maxFrames);
    // The same, interleaved into out (room for maxFrames x channels floats).
    ReadResult readInterleaved(float* out, int64_t maxFrames);
    // The same, uncopied: up to maxFrames frames of the decoder's current frame into frames,
    // at least one unless EndOfStream or Error. The samples are those read() gives, in the
    // decoder's own format where it has no conversion to make but to float (float and double
    // samples that are not finite numbers then stay so, and their magnitudes are left out as
    // the zeros of read() would be). Reads of any kind may follow one another.
    ReadResult readDecoded(int64_t maxFrames, DecodedFrames& frames);
    // False when a read of that many frames from the position would wait for the writer of a
    // file still being written; true for every other file.
    bool readsWithoutWaiting(int64_t frames) const;
    // Sample-accurate: the next read starts exactly at frame.
    bool seek(int64_t frame);

    // Keeps whatever this is (a lease on a cache file) alive as long as the file is open.
    void holdWhileOpen(std::shared_ptr<const void> lease);

    struct Decoder;

private:
    explicit AudioFile(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> m_decoder;
};
