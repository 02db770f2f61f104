// tolvane-ogg-decoder: runs FFmpeg's Ogg demuxer and Vorbis decoder on one Ogg file (decode) or
// on many (headers) under a seccomp allow-list and resource limits, and answers the player over
// a pipe or socket.
#include "oggdecoderprotocol.h"
#include "sandbox.h"
#include "vorbisreader.h"
#include "warmupstream.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace OggDecoderProtocol;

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

// A spare's first decode would otherwise pay for the decoder's tables and the first touch of
// its code, tens of milliseconds between the user and the sound: it pays while it waits.
void warmUpDecoder()
{
    const int fd = memfd_create("warm-up", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (!writeAll(fd, warmupStream, warmupStreamBytes) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return;
    }
    std::unique_ptr<VorbisReader> reader = VorbisReader::open(fd);
    if (!reader)
        return;
    std::vector<float> frames(static_cast<size_t>(maxChunkFrames) * reader->channels());
    while (reader->read(frames.data(), maxChunkFrames) > 0) {
    }
}

bool decodeStream(int source)
{
    std::unique_ptr<VorbisReader> reader = VorbisReader::open(source);
    StreamInfo info;
    if (!reader) {
        writeAll(1, &info, sizeof info);
        return false;
    }
    info.status = Ok;
    info.channels = reader->channels();
    info.sampleRate = reader->sampleRate();
    info.lengthInSamples = wireLength(reader->lengthInSamples());
    if (!writeAll(1, &info, sizeof info) || info.channels < 1)
        return false;

    // One buffer for the whole file: the frame count, then the frames.
    const auto channels = static_cast<size_t>(info.channels);
    std::vector<float> chunk(1 + static_cast<size_t>(maxChunkFrames) * channels);
    for (;;) {
        const int frames = reader->read(chunk.data() + 1, maxChunkFrames);
        if (frames < 1)
            break;
        const auto count = static_cast<uint32_t>(frames);
        std::memcpy(chunk.data(), &count, sizeof count);
        if (!writeAll(1, chunk.data(), sizeof(float) * (1 + count * channels)))
            return false;
    }
    reader.reset();
    const uint32_t end = 0;
    return writeAll(1, &end, sizeof end);
}

// One received descriptor, or -1; any other descriptors that came along are closed. The bytes
// that came with it go to payload (up to payloadSize).
int receiveSource(bool* endOfRequests, void* payload = nullptr, size_t payloadSize = 0)
{
    char byte = 0;
    iovec data{payload ? payload : &byte, payload ? payloadSize : 1};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(0, &message, 0);
    *endOfRequests = received <= 0;
    int source = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header && received > 0;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (source < 0)
                source = fd;
            else
                close(fd);
        }
    }
    return source;
}

StreamInfo readHeader(int source)
{
    StreamInfo info;
    std::unique_ptr<VorbisReader> reader = VorbisReader::open(source);
    if (!reader)
        return info;
    info.status = Ok;
    info.channels = reader->channels();
    info.sampleRate = reader->sampleRate();
    info.lengthInSamples = wireLength(reader->lengthInSamples());
    return info;
}

// Waits for the one source to decode, with the CPU seconds it may take.
int decodeOnRequest()
{
    bool endOfRequests = false;
    uint32_t cpuSeconds = 0;
    const int source = receiveSource(&endOfRequests, &cpuSeconds, sizeof cpuSeconds);
    // Not needed after all: the player has gone or has no more work.
    if (endOfRequests)
        return 0;
    if (source < 0 || cpuSeconds < 1 || !Sandbox::limitCpu(cpuSeconds))
        return exitFailure;
    return decodeStream(source) ? 0 : exitFailure;
}

int serveHeaders()
{
    for (;;) {
        bool endOfRequests = false;
        const int source = receiveSource(&endOfRequests);
        if (endOfRequests)
            return 0;
        StreamInfo info;
        if (source < 0)
            info.status = BadRequest;
        else
            info = readHeader(source);
        if (!writeAll(0, &info, sizeof info))
            return exitFailure;
        // A refused stream may have left the decoder's heap in any state: start afresh.
        if (info.status != Ok)
            return exitFailure;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool decode = argc == 3 && std::strcmp(argv[1], "decode") == 0;
    const bool onRequest = argc == 3 && std::strcmp(argv[1], "decode-on-request") == 0;
    const bool headers = argc == 2 && std::strcmp(argv[1], "headers") == 0;
    if (!decode && !onRequest && !headers) {
        std::fputs("usage: tolvane-ogg-decoder decode CPU-SECONDS <source >pipe\n"
                   "       tolvane-ogg-decoder decode-on-request CPU-SECONDS >pipe"
                   " (descriptor 0: socket)\n"
                   "       tolvane-ogg-decoder headers (descriptor 0: socket)\n",
                   stderr);
        return exitFailure;
    }
    rlim_t cpuSeconds = headerCpuSeconds;
    if (decode || onRequest) {
        const char* end = argv[2] + std::strlen(argv[2]);
        if (std::from_chars(argv[2], end, cpuSeconds).ptr != end || cpuSeconds < 1)
            return exitFailure;
    }

    // Nothing but 0, 1 and 2 may reach the untrusted part, whatever the parent left open.
    close_range(3, ~0U, 0);
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(silenceLog);
    warmUp();
    if (onRequest)
        warmUpDecoder();
    const Sandbox::Mode mode = decode      ? Sandbox::Mode::Decode
                               : onRequest ? Sandbox::Mode::DecodeOnRequest
                                           : Sandbox::Mode::Headers;
    if (!Sandbox::limitResources(cpuSeconds) || !Sandbox::restrict(mode))
        _exit(exitFailure);

    // _exit: nothing is left to flush, and exit handlers would only run more code.
    if (decode)
        _exit(decodeStream(0) ? 0 : exitFailure);
    if (onRequest)
        _exit(decodeOnRequest());
    _exit(serveHeaders());
}
