// tolvane-ogg-decoder: runs FFmpeg's Ogg demuxer and Vorbis decoder on one Ogg file (decode) or
// on many (headers) under a seccomp allow-list and resource limits, and answers the player over
// a pipe or socket.
#include "oggdecoderprotocol.h"
#include "sandbox.h"
#include "vorbischain.h"
#include "warmupstream.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace OggDecoderProtocol;

// The cache file says little-endian float: the frames go to it as they are in memory.
static_assert(std::endian::native == std::endian::little);

#if defined(__SANITIZE_ADDRESS__)
// In place of the address-space limit, which a sanitized build cannot have (sandbox.h): a huge
// allocation fails at once, as it would under the limit, instead of aborting the helper.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=512";
}
#endif

namespace {

constexpr int exitFailure = 2;
constexpr rlim_t headerCpuSeconds = 60;

// FFmpeg's log goes to stderr with a write the allow-list refuses; nobody reads it anyway.
void silenceLog(void*, int, const char*, va_list) {}

// FFmpeg sets its list of formats up on first use, which costs a fresh process milliseconds:
// done before the source is there (a spare helper waits for it), and before the filter.
void warmUp()
{
    av_find_input_format("ogg");
}

// Lengths past 32 bits do not travel; they count as unknown.
uint32_t wireLength(uint64_t samples)
{
    return samples <= UINT32_MAX ? static_cast<uint32_t>(samples) : 0;
}

bool writeAll(int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A decode would otherwise pay for the decoder's tables, the resampler's and the first touch
// of their code, tens of milliseconds between the user and the sound: paid while the helper
// waits for its source.
void warmUpDecoder()
{
    const int fd = memfd_create("warm-up", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (!writeAll(fd, warmupStream, warmupStreamBytes) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return;
    }
    std::unique_ptr<VorbisChain> chain = VorbisChain::open(fd);
    if (!chain)
        return;
    std::vector<float> frames(static_cast<size_t>(firstChunkFrames) * chain->channels());
    while (chain->read(frames.data(), firstChunkFrames) > 0) {
    }
    // The first link of another format in a chained file meets a warm resampler.
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO, stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (SwrContextPtr converter = VorbisChain::converter(mono, 22050, stereo, 44100)) {
        const float silence[64] = {};
        const auto* in = reinterpret_cast<const uint8_t*>(silence);
        auto* out = reinterpret_cast<uint8_t*>(frames.data());
        swr_convert(converter.get(), &out, firstChunkFrames, &in, 64);
    }
}

StreamInfo infoOf(const VorbisChain* chain)
{
    StreamInfo info;
    if (!chain)
        return info;
    info.status = Ok;
    info.channels = chain->channels();
    info.sampleRate = chain->sampleRate();
    info.lengthInSamples = wireLength(chain->lengthInSamples());
    return info;
}

// One received descriptor, or -1; any other descriptors that came along are closed. The bytes
// that came with it go to payload (up to payloadSize).
int receiveDescriptor(bool* endOfRequests, void* payload, size_t payloadSize)
{
    iovec data{payload, payloadSize};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(0, &message, 0);
    *endOfRequests = received <= 0;
    int descriptor = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header && received > 0;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (descriptor < 0)
                descriptor = fd;
            else
                close(fd);
        }
    }
    return descriptor;
}

// A chunk of frames: written to the cache file once, then told.
bool writeChunk(int file, const std::vector<float>& chunk, int frames, size_t channels)
{
    const auto count = static_cast<uint32_t>(frames);
    return writeAll(file, chunk.data(), sizeof(float) * count * channels) &&
           writeAll(1, &count, sizeof count);
}

// Waits for the source to decode, with the CPU seconds it may take, then for the file to
// write it into.
int decode()
{
    bool endOfRequests = false;
    uint32_t cpuSeconds = 0;
    const int source = receiveDescriptor(&endOfRequests, &cpuSeconds, sizeof cpuSeconds);
    // Not needed after all: the player has gone or has no more work.
    if (endOfRequests)
        return 0;
    if (source != sourceDescriptor || cpuSeconds < 1 || !Sandbox::limitCpu(cpuSeconds))
        return exitFailure;
    std::unique_ptr<VorbisChain> chain = VorbisChain::open(source);
    const StreamInfo info = infoOf(chain.get());
    if (!writeAll(1, &info, sizeof info) || info.status != Ok)
        return exitFailure;
    // The first chunk is decoded while the player makes the file: the first sound waits for it.
    const auto channels = static_cast<size_t>(info.channels);
    std::vector<float> chunk(static_cast<size_t>(firstChunkFrames) * channels);
    int frames = chain->read(chunk.data(), firstChunkFrames);
    char byte = 0;
    const int file = receiveDescriptor(&endOfRequests, &byte, sizeof byte);
    if (endOfRequests)
        return 0;
    if (file != cacheDescriptor)
        return exitFailure;
    const int laterFrames = std::clamp(chunkBytes / static_cast<int>(sizeof(float) * channels),
                                       firstChunkFrames, maxChunkFrames);
    while (frames > 0) {
        if (!writeChunk(file, chunk, frames, channels))
            return exitFailure;
        chunk.resize(static_cast<size_t>(laterFrames) * channels);
        frames = chain->read(chunk.data(), laterFrames);
    }
    const uint32_t end = 0;
    return writeAll(1, &end, sizeof end) ? 0 : exitFailure;
}

int serveHeaders()
{
    for (;;) {
        bool endOfRequests = false;
        char byte = 0;
        const int source = receiveDescriptor(&endOfRequests, &byte, sizeof byte);
        if (endOfRequests)
            return 0;
        StreamInfo info;
        if (source != sourceDescriptor) {
            if (source >= 0)
                close(source);
            info.status = BadRequest;
        } else {
            info = infoOf(VorbisChain::open(source).get());
        }
        if (!writeAll(0, &info, sizeof info))
            return exitFailure;
        // A refused stream may have left the decoder's heap in any state: start afresh.
        if (info.status != Ok)
            return exitFailure;
    }
}

// Dies with the player. The signal goes when the thread that started this process ends (the
// player starts its helpers from threads that live as long as it does); a player that died
// before the signal was set has left this process to another parent already.
bool followParent()
{
    const char* expected = std::getenv(parentVariable);
    pid_t parent = 0;
    if (!expected ||
        std::from_chars(expected, expected + std::strlen(expected), parent).ec != std::errc())
        return false;
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
}

} // namespace

int main(int argc, char** argv)
{
    const bool ahead = argc == 4 && std::strcmp(argv[3], "ahead") == 0;
    const bool decoding = (argc == 3 || ahead) && std::strcmp(argv[1], "decode") == 0;
    const bool headers = argc == 2 && std::strcmp(argv[1], "headers") == 0;
    if (!decoding && !headers) {
        std::fputs("usage: tolvane-ogg-decoder decode CPU-SECONDS [ahead] >pipe"
                   " (descriptor 0: socket)\n"
                   "       tolvane-ogg-decoder headers (descriptor 0: socket)\n"
                   "with TOLVANE_OGG_PARENT set to the parent's process id\n",
                   stderr);
        return exitFailure;
    }
    if (!followParent())
        _exit(exitFailure);
    rlim_t cpuSeconds = headerCpuSeconds;
    if (decoding) {
        const char* end = argv[2] + std::strlen(argv[2]);
        if (std::from_chars(argv[2], end, cpuSeconds).ptr != end || cpuSeconds < 1)
            return exitFailure;
    }

    // Nothing but 0, 1 and 2 may reach the untrusted part, whatever the parent left open.
    close_range(3, ~0U, 0);
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(silenceLog);
    warmUp();
    if (ahead)
        warmUpDecoder();
    const Sandbox::Mode mode = decoding ? Sandbox::Mode::Decode : Sandbox::Mode::Headers;
    if (!Sandbox::limitResources(mode, cpuSeconds) || !Sandbox::restrict(mode))
        _exit(exitFailure);

    // _exit: nothing is left to flush, and exit handlers would only run more code.
    _exit(decoding ? decode() : serveHeaders());
}
