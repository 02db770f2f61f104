#include "vorbisreader.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

void StbVorbisCloser::operator()(stb_vorbis* vorbis) const
{
    stb_vorbis_close(vorbis);
}

std::unique_ptr<VorbisReader> VorbisReader::open(FILE* file)
{
    int error = 0;
    // close_on_free: stb_vorbis closes the file itself, also when the open fails.
    StbVorbisPtr vorbis(stb_vorbis_open_file(file, 1, &error, nullptr));
    if (!vorbis)
        return nullptr;
    return std::unique_ptr<VorbisReader>(new VorbisReader(std::move(vorbis)));
}

VorbisReader::VorbisReader(StbVorbisPtr vorbis) : m_vorbis(std::move(vorbis))
{
    const stb_vorbis_info info = stb_vorbis_get_info(m_vorbis.get());
    m_channels = info.channels;
    m_sampleRate = info.sample_rate;
}

unsigned VorbisReader::lengthInSamples()
{
    return stb_vorbis_stream_length_in_samples(m_vorbis.get());
}

int VorbisReader::read(float* interleaved, int capacityFrames)
{
    return stb_vorbis_get_samples_float_interleaved(m_vorbis.get(), m_channels, interleaved,
                                                    capacityFrames * m_channels);
}
