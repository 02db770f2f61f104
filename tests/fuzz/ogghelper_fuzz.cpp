// Feeds each input to the helper's reader the way tolvane-ogg-decoder does: its links, header,
// length, all frames in chunks.
#include "oggdecoderprotocol.h"
#include "vorbischain.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // A descriptor, as the helper reads: the reader takes it.
    const int fd = memfd_create("input", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    std::unique_ptr<VorbisChain> reader = VorbisChain::open(fd);
    if (!reader || reader->channels() < 1)
        return 0;
    reader->lengthInSamples();
    std::vector<float> chunk(static_cast<size_t>(OggDecoderProtocol::firstChunkFrames) *
                             static_cast<size_t>(reader->channels()));
    while (reader->read(chunk.data(), OggDecoderProtocol::firstChunkFrames) > 0) {
    }
    return 0;
}
