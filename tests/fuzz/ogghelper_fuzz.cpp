// Feeds each input to stb_vorbis the way tolvane-ogg-decoder does: header, length, all frames
// in 32768-frame chunks.
#include "oggdecoderprotocol.h"
#include "vorbisreader.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    std::unique_ptr<VorbisReader> reader = VorbisReader::open(file);
    if (!reader || reader->channels() < 1)
        return 0;
    reader->lengthInSamples();
    std::vector<float> chunk(static_cast<size_t>(OggDecoderProtocol::maxChunkFrames) *
                             static_cast<size_t>(reader->channels()));
    while (reader->read(chunk.data(), OggDecoderProtocol::maxChunkFrames) > 0) {
    }
    return 0;
}
