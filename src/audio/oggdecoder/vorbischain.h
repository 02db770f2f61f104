#pragma once

#include "../ffmpegptr.h"
#include "ogglinks.h"
#include "vorbisreader.h"

#include <cstdint>
#include <memory>
#include <vector>

// The Vorbis audio of an Ogg file as one stream: every link of a chained file in turn, each in
// the first link's channel layout and rate (converted with FFmpeg's resampler: a mono link is
// copied to every channel, a link mixed down to mono is the mean of its channels) and each
// exactly as long as its last granule position says, converted to that rate (cut, or filled
// with silence when the decoder gives less). The length is the sum. Reads the descriptor it
// takes from open() on, and only reads and seeks it. One thread.
class VorbisChain {
public:
    static constexpr size_t maxLinks = 1024;

    // Takes the descriptor in every case; absent when the file does not start with a Vorbis
    // stream that FFmpeg sets up a decoder for.
    static std::unique_ptr<VorbisChain> open(int fd);
    ~VorbisChain();
    VorbisChain(const VorbisChain&) = delete;
    VorbisChain& operator=(const VorbisChain&) = delete;

    int channels() const { return m_channels; }
    unsigned sampleRate() const { return m_sampleRate; }
    // Samples per channel of the whole stream; 0 when a link's length is unknown.
    uint64_t lengthInSamples() const { return m_length; }
    size_t linkCount() const { return m_links.size(); }
    // Up to capacityFrames interleaved frames; below 1 at the end of the stream.
    int read(float* interleaved, int capacityFrames);

    // A resampler from one layout and rate to another, mixed as the class comment says.
    static SwrContextPtr converter(const AVChannelLayout& from, unsigned fromRate,
                                   const AVChannelLayout& to, unsigned toRate);

private:
    explicit VorbisChain(int fd);
    bool startLink();
    void endLink();
    // Appends up to frames converted frames of this link (to its length).
    void keep(const float* converted, int64_t frames);
    int m_fd;
    std::vector<OggLink> m_links;
    size_t m_next = 0; // the link after the one being read
    int m_channels = 0;
    unsigned m_sampleRate = 0;
    AVChannelLayout m_layout{};
    uint64_t m_length = 0;

    std::unique_ptr<VorbisReader> m_reader; // the link being read
    SwrContextPtr m_converter;              // when its format is not the stream's
    int64_t m_linkFrames = 0;               // what the link gives, in the stream's rate; 0 unknown
    int64_t m_linkDelivered = 0;            // frames of the link handed out or kept
    int64_t m_silence = 0;                  // frames to hand out as silence, ending a short link
    std::vector<float> m_decoded;           // one read of a link to convert
    std::vector<float> m_kept;              // converted frames not yet handed out
    size_t m_keptOffset = 0;                // floats of m_kept handed out
};
