/*
 * Runs one decode as an exchange with a helper process: a socket pair carries descriptors to it,
 * and a pipe on its standard output carries its answers back. Spare::start() builds both and
 * launches the helper, request() hands over the source and checks the format that returns,
 * writeInto() hands over the output file, and nextChunk() then reads one frame count at a time.
 * Audio itself never crosses the pipe. m_state keeps these steps in order, and one deadline, set
 * in request(), bounds the exchange from there to the helper's exit.
 */
#include "oggdecodestream.h"

#include "descriptorpassing.h"

#include "oggdecoder/oggdecoderprotocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace OggDecoderProtocol;

namespace {

// Vorbis allows up to 255 channels; anything beyond is not a Vorbis stream.
constexpr int maxChannels = 255;

// The CPU limit only backs up the watchdog, which counts wall-clock time.
int64_t cpuSecondsFor(std::chrono::milliseconds timeout)
{
    // Rounded up, and at least 1, because the limit is passed in whole seconds: 1500 ms gives 2, 0
    // ms gives 1.
    return std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(std::chrono::duration<double>(timeout).count())));
}

} // namespace

std::unique_ptr<OggDecodeStream::Spare>
OggDecodeStream::Spare::start(const std::string& program, std::chrono::seconds maxCpu, bool ahead)
{
    // Both pairs are close-on-exec, so the helper gets only the ends that start() places at its
    // descriptors 0 and 1.
    int pair[2], ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    UniqueFd ours(pair[0]), theirs(pair[1]);
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    std::vector<std::string> args{"decode", std::to_string(maxCpu.count())};
    if (ahead)
        args.push_back("ahead");
    // theirs and writeEnd close here when this function returns. Were writeEnd kept open, the pipe
    // would not report its end after the helper exits, and readers would wait for their deadline
    // instead.
    std::unique_ptr<OggDecoderProcess> process =
        OggDecoderProcess::start(program, args, theirs.get(), writeEnd.get(), std::move(readEnd));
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
                                                       std::chrono::milliseconds timeout,
                                                       int cancel, Deadline formatBy)
{
    // Checked before anything is sent, so the source stays with the caller. The spare's CPU limit
    // was fixed at its start: one started with 3600 seconds takes a timeout of 3600 s, but not
    // 3600.5 s, which rounds up to 3601.
    if (!spare || !source || cpuSecondsFor(timeout) > spare->maxCpu.count())
        return nullptr;
    return request(std::move(spare->process), std::move(spare->requests), source, timeout, cancel,
                   formatBy);
}

std::unique_ptr<OggDecodeStream> OggDecodeStream::open(const std::string& program, UniqueFd source,
                                                       std::chrono::milliseconds timeout,
                                                       int cancel, Deadline formatBy)
{
    if (!source)
        return nullptr;
    return open(Spare::start(program, std::chrono::seconds(cpuSecondsFor(timeout)), false), source,
                timeout, cancel, formatBy);
}

std::unique_ptr<OggDecodeStream>
OggDecodeStream::request(std::unique_ptr<OggDecoderProcess> process, UniqueFd requests,
                         UniqueFd& source, std::chrono::milliseconds timeout, int cancel,
                         Deadline formatBy)
{
    process->setCancel(cancel);
    // The clock starts here, so the time spent launching the helper does not count against the
    // decode.
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    const auto cpu = static_cast<uint32_t>(cpuSecondsFor(timeout));
    // The CPU seconds travel in the same message as the descriptor. When sending fails, source is
    // left untouched for another helper.
    if (sendDescriptor(requests.get(), source.get(), &cpu, sizeof cpu) !=
        static_cast<ssize_t>(sizeof cpu))
        return nullptr;
    // From here on an absent result comes with an empty source, which tells the caller that the
    // stream failed rather than that the spare could not take it.
    source.reset();
    StreamInfo info;
    // The read comes first in the condition, since info holds nothing until it succeeds.
    if (!process->readExactly(&info, sizeof info, std::min(deadline, formatBy)) ||
        info.magic != infoMagic || info.status != Ok || info.channels < 1 ||
        info.channels > maxChannels || info.sampleRate == 0)
        return nullptr;
    return std::unique_ptr<OggDecodeStream>(
        new OggDecodeStream(std::move(process), std::move(requests), deadline, info.channels,
                            info.sampleRate, info.lengthInSamples));
}

OggDecodeStream::OggDecodeStream(std::unique_ptr<OggDecoderProcess> process, UniqueFd requests,
                                 Deadline deadline, int channels, uint32_t sampleRate,
                                 int64_t statedFrames)
    : m_process(std::move(process)), m_requests(std::move(requests)), m_deadline(deadline),
      m_channels(channels), m_sampleRate(sampleRate), m_statedFrames(statedFrames)
{}

bool OggDecodeStream::writeInto(int file, int64_t maxFileBytes)
{
    // Succeeds once per stream: a second call finds the state changed and sends nothing.
    if (m_state != State::Format)
        return false;
    // Before the file is there: from then on the helper could grow it.
    const char request = 0;
    if (!m_process->limitFileSize(maxFileBytes) ||
        sendDescriptor(m_requests.get(), file, &request, sizeof request) != sizeof request) {
        fail();
        return false;
    }
    m_state = State::Writing;
    return true;
}

int64_t OggDecodeStream::nextChunk(Deadline firstChunkDeadline)
{
    // The end can be asked for repeatedly and stays 0; a call before writeInto() or after a
    // failure gives -1.
    if (m_state != State::Writing)
        return m_state == State::Ended ? 0 : -1;
    // The caller's tighter limit applies until one chunk has come; after that the argument is
    // ignored.
    const Deadline deadline = m_chunkCame ? m_deadline : std::min(m_deadline, firstChunkDeadline);
    uint32_t frames = 0;
    if (!m_process->readExactly(&frames, sizeof frames, deadline))
        return fail();
    // A zero count marks the end of the stream, but counts as success only if the helper then
    // exits with status 0 in time.
    if (frames == 0) {
        if (!m_process->finish(m_deadline))
            return fail();
        m_state = State::Ended;
        return 0;
    }
    if (frames > static_cast<uint32_t>(maxChunkFrames))
        return fail();
    m_chunkCame = true;
    return frames;
}

// Returns -1 so that nextChunk() can pass it straight on. The helper is killed first, so it no
// longer writes to the file once the caller learns of the failure.
int64_t OggDecodeStream::fail()
{
    m_process->stop();
    m_state = State::Failed;
    return -1;
}
