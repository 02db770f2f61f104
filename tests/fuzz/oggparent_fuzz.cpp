// Runs each input through the player's side of the helper protocol with the real helper: a
// header read on a reused helper, then a full decode into a scratch cache file. Whatever the
// helper does, this process must neither crash nor leak descriptors nor wait past its watchdog.
#include "oggdecoder/oggdecoderprotocol.h"
#include "oggdecoderprocess.h"
#include "oggdecodestream.h"
#include "oggheaderreader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int openDescriptors()
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (folder && readdir(folder))
        ++count;
    if (folder)
        closedir(folder);
    return count;
}

std::string scratchFile(const char* suffix)
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/oggparent_fuzz." +
           std::to_string(getpid()) + suffix;
}

UniqueFd openFile(const std::string& path, int flags)
{
    return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string program = OggDecoderProcess::program();
    static const std::string path = scratchFile(".ogg");
    static const std::string output = scratchFile(".caf");
    static OggHeaderReader headers(program, std::chrono::seconds(5));

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const int descriptorsBefore = openDescriptors();

    {
        const UniqueFd source = openFile(path, O_RDONLY);
        const auto header = headers.read(source.get());
        if (header && (header->status != OggDecoderProtocol::Ok ||
                       header->magic != OggDecoderProtocol::infoMagic))
            std::abort();
    }

    std::unique_ptr<OggDecodeStream> stream =
        OggDecodeStream::open(program, openFile(path, O_RDONLY), std::chrono::seconds(5));
    if (stream) {
        if (stream->channels() < 1 || stream->sampleRate() == 0)
            std::abort();
        const UniqueFd cache = openFile(output, O_WRONLY | O_CREAT | O_TRUNC);
        if (stream->writeInto(cache.get(), int64_t(1) << 30)) {
            int64_t frames;
            while ((frames = stream->nextChunk()) > 0) {
                if (frames > OggDecoderProtocol::maxChunkFrames)
                    std::abort();
            }
            if (stream->nextChunk() != frames)
                std::abort(); // the end, or the failure, is final
        }
    }
    stream.reset();

    // A reused header helper holds one socket whether or not it is running now.
    const int descriptorsAfter = openDescriptors();
    if (descriptorsAfter > descriptorsBefore + 1 || descriptorsAfter < descriptorsBefore - 1)
        std::abort();
    return 0;
}
