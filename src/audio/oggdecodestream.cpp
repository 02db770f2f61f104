/*
 * Turns what a helper process writes to a pipe into a checked stream format and then chunks of
 * float frames. Both open() overloads fix one deadline for the whole decode, give the helper its
 * source and end in readFormat(); each read() then takes a frame count and that many frames, until
 * a count of 0. Channel and frame counts are checked before they size a read. m_state makes the
 * end and any failure final.
 */
#include "oggdecodestream.h"

#include "descriptorpassing.h"

#include "oggdecoder/oggdecoderprotocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

using namespace OggDecoderProtocol;

namespace {

// Vorbis allows up to 255 channels; anything beyond is not a Vorbis stream.
constexpr int maxChannels = 255;

} // namespace

std::unique_ptr<OggDecodeStream> OggDecodeStream::open(const std::string& program, UniqueFd source,
                                                       std::chrono::milliseconds timeout)
{
    int ends[2];
    if (!source || pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    // A chunk of stereo is 256 KiB; a bigger pipe lets the helper run ahead of our writes.
    // Refusal (a lower pipe-max-size) only costs wake-ups.
    fcntl(readEnd.get(), F_SETPIPE_SZ, 1 << 20);

    // The CPU limit only backs up the watchdog, which counts wall-clock time.
    const auto cpuSeconds = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(std::chrono::duration<double>(timeout).count())));
    // Taken before the start, so launching the helper uses up part of the timeout too.
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_ptr<OggDecoderProcess> process =
        OggDecoderProcess::start(program, {"decode", std::to_string(cpuSeconds)}, source.get(),
                                 writeEnd.get(), std::move(readEnd));
    // Our copies must go, or the end of the pipe never arrives.
    writeEnd.reset();
    source.reset();
    if (!process)
        return nullptr;
    return readFormat(std::move(process), deadline);
}

// The child gets two channels: the socket as descriptor 0, for the later request, and the pipe as
// descriptor 1, for the decoded stream. Its ends close here on return, so the pipe reports its end
// once the helper is gone.
std::unique_ptr<OggDecodeStream::Spare> OggDecodeStream::Spare::start(const std::string& program,
                                                                      std::chrono::seconds maxCpu)
{
    int pair[2], ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    UniqueFd ours(pair[0]), theirs(pair[1]);
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    fcntl(readEnd.get(), F_SETPIPE_SZ, 1 << 20);
    std::unique_ptr<OggDecoderProcess> process =
        OggDecoderProcess::start(program, {"decode-on-request", std::to_string(maxCpu.count())},
                                 theirs.get(), writeEnd.get(), std::move(readEnd));
    if (!process)
        return nullptr;
    return std::unique_ptr<Spare>(new Spare(std::move(process), std::move(ours), maxCpu));
}

OggDecodeStream::Spare::Spare(std::unique_ptr<OggDecoderProcess> process, UniqueFd requests,
                              std::chrono::seconds maxCpu)
    : process(std::move(process)), requests(std::move(requests)), maxCpu(maxCpu)
{}

std::unique_ptr<OggDecodeStream> OggDecodeStream::open(std::unique_ptr<Spare> spare,
                                                       UniqueFd& source,
                                                       std::chrono::milliseconds timeout)
{
    // Rounded up and at least 1: 1500 ms gives 2, which a spare started with a maxCpu of 1 cannot
    // serve, and 200 ms gives 1.
    const auto cpuSeconds = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(std::chrono::duration<double>(timeout).count())));
    if (!spare || !source || cpuSeconds > spare->maxCpu.count())
        return nullptr;
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    const auto cpu = static_cast<uint32_t>(cpuSeconds);
    // The CPU seconds travel as the message and the source descriptor goes along with them.
    const ssize_t sent = sendDescriptor(spare->requests.get(), source.get(), &cpu, sizeof cpu);
    if (sent != static_cast<ssize_t>(sizeof cpu))
        return nullptr;
    // Emptied only once the request is sent. A null result with source still valid therefore means
    // that the spare did not take it; with source empty, the helper had it and the stream failed.
    source.reset();
    return readFormat(std::move(spare->process), deadline);
}

std::unique_ptr<OggDecodeStream>
OggDecodeStream::readFormat(std::unique_ptr<OggDecoderProcess> process, Deadline deadline)
{
    // Filled as raw bytes, so both sides must agree on the layout of StreamInfo. On a refusal
    // process goes out of scope, which kills and reaps the helper.
    StreamInfo info;
    if (!process->readExactly(&info, sizeof info, deadline) || info.magic != infoMagic ||
        info.status != Ok || info.channels < 1 || info.channels > maxChannels ||
        info.sampleRate == 0)
        return nullptr;
    return std::unique_ptr<OggDecodeStream>(new OggDecodeStream(
        std::move(process), deadline, info.channels, info.sampleRate, info.lengthInSamples));
}

OggDecodeStream::OggDecodeStream(std::unique_ptr<OggDecoderProcess> process, Deadline deadline,
                                 int channels, uint32_t sampleRate, int64_t statedFrames)
    : m_process(std::move(process)), m_deadline(deadline), m_channels(channels),
      m_sampleRate(sampleRate), m_statedFrames(statedFrames)
{}

int64_t OggDecodeStream::read(float* buffer)
{
    if (m_state != State::Streaming)
        return m_state == State::Ended ? 0 : -1;
    uint32_t frames = 0;
    if (!m_process->readExactly(&frames, sizeof frames, m_deadline))
        return fail();
    if (frames == 0) {
        // A count of 0 alone is not success: nothing may follow it and the helper must exit with
        // status 0.
        if (!m_process->finish(m_deadline))
            return fail();
        m_state = State::Ended;
        return 0;
    }
    // Checked before the samples are read, because buffer has room for maxChunkFrames frames and
    // no more.
    if (frames > static_cast<uint32_t>(maxChunkFrames))
        return fail();
    // For example, 1000 stereo frames are 4 x 1000 x 2 = 8000 bytes.
    const size_t bytes = sizeof(float) * frames * static_cast<size_t>(m_channels);
    if (!m_process->readExactly(buffer, bytes, m_deadline))
        return fail();
    return frames;
}

// Ends the helper at once instead of leaving it to the destructor, and returns -1 so that read()
// can pass it straight on.
int64_t OggDecodeStream::fail()
{
    m_process->stop();
    m_state = State::Failed;
    return -1;
}
