// Feeds each input to the helper's reader the way tolvane-ogg-decoder does: header, length, all
// frames in 32768-frame chunks.
#include "oggdecoderprotocol.h"
#include "vorbisreader.h"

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
    std::unique_ptr<VorbisReader> reader = VorbisReader::open(fd);
    if (!reader || reader->channels() < 1)
        return 0;
    reader->lengthInSamples();
    std::vector<float> chunk(static_cast<size_t>(OggDecoderProtocol::maxChunkFrames) *
                             static_cast<size_t>(reader->channels()));
    while (reader->read(chunk.data(), OggDecoderProtocol::maxChunkFrames) > 0) {
    }
    return 0;
}
