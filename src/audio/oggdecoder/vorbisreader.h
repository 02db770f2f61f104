#pragma once

#include <cstdio>
#include <memory>

struct stb_vorbis;

struct StbVorbisCloser {
    void operator()(stb_vorbis* vorbis) const;
};
using StbVorbisPtr = std::unique_ptr<stb_vorbis, StbVorbisCloser>;

// One Ogg Vorbis stream read with stb_vorbis from a FILE it owns from open() on.
class VorbisReader {
public:
    // Takes the file in every case; absent when stb_vorbis cannot open the stream.
    static std::unique_ptr<VorbisReader> open(FILE* file);

    int channels() const { return m_channels; }
    unsigned sampleRate() const { return m_sampleRate; }
    // Samples per channel of the whole stream; 0 when unknown.
    unsigned lengthInSamples();
    // Decodes up to capacityFrames interleaved frames; below 1 at the end of the stream.
    int read(float* interleaved, int capacityFrames);

private:
    explicit VorbisReader(StbVorbisPtr vorbis);
    StbVorbisPtr m_vorbis;
    int m_channels = 0;
    unsigned m_sampleRate = 0;
};
