#include "oggheaderreader.h"

#include "descriptorpassing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace OggDecoderProtocol;

OggHeaderReader::OggHeaderReader(std::string program, std::chrono::milliseconds timeout)
    : m_program(std::move(program)), m_timeout(timeout)
{}

OggHeaderReader::~OggHeaderReader() = default;

pid_t OggHeaderReader::processId() const
{
    return m_process ? m_process->pid() : 0;
}

std::optional<StreamInfo> OggHeaderReader::read(int source)
{
    if (source < 0)
        return std::nullopt;
    const bool reused = m_process && m_uses > 0;
    Outcome outcome = Outcome::Answered;
    std::optional<StreamInfo> info = ask(source, &outcome);
    // A helper that served earlier files may have died of its own accumulated CPU limit, not
    // of this file: one more try with a fresh one. A hang is this file's doing. The helper
    // shares the file offset with us.
    if (outcome == Outcome::Died && reused && lseek(source, 0, SEEK_SET) == 0)
        info = ask(source, &outcome);
    return info;
}

bool OggHeaderReader::startHelper()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    UniqueFd ours(ends[0]), theirs(ends[1]);
    m_process = OggDecoderProcess::start(m_program, {"headers"}, theirs.get(), -1, std::move(ours));
    m_uses = 0;
    return m_process != nullptr;
}

std::optional<StreamInfo> OggHeaderReader::ask(int source, Outcome* outcome)
{
    *outcome = Outcome::Died;
    if (!m_process && !startHelper())
        return std::nullopt;
    const Deadline deadline = std::chrono::steady_clock::now() + m_timeout;

    const char request = 0;
    const ssize_t sent = sendDescriptor(m_process->channel(), source, &request, 1);

    // One byte more than an answer, so that a longer message shows instead of being cut.
    char answer[sizeof(StreamInfo) + 1];
    ssize_t received = -1;
    if (sent == 1 && !m_process->waitReadable(deadline))
        *outcome = Outcome::TimedOut;
    else if (sent == 1) {
        do
            received = recv(m_process->channel(), answer, sizeof answer, MSG_DONTWAIT);
        while (received < 0 && errno == EINTR);
    }
    StreamInfo info;
    if (received == static_cast<ssize_t>(sizeof info))
        std::memcpy(&info, answer, sizeof info);
    if (received != static_cast<ssize_t>(sizeof info) || info.magic != infoMagic) {
        m_process.reset();
        return std::nullopt;
    }
    *outcome = Outcome::Answered;
    // The helper leaves after a refusal by itself; a long-lived one is retired in good time.
    if (info.status != Ok || ++m_uses >= maxUses)
        m_process.reset();
    if (info.status != Ok)
        return std::nullopt;
    return info;
}
