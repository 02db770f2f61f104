#pragma once

#include "oggdecoder/oggdecoderprotocol.h"
#include "oggdecoderprocess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// Reads Ogg Vorbis stream headers through one helper process that stays alive across calls:
// a folder scan asks for many files, and a fresh restricted process costs milliseconds. Each
// source goes over as a descriptor (SCM_RIGHTS); the helper opens no paths. After a refused
// stream, a fault or maxUses answers the helper is replaced on the next call. Used by one
// thread at a time.
class OggHeaderReader {
public:
    static constexpr int maxUses = 500;

    explicit OggHeaderReader(std::string program,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~OggHeaderReader();
    OggHeaderReader(const OggHeaderReader&) = delete;
    OggHeaderReader& operator=(const OggHeaderReader&) = delete;

    // The helper's answer for the source (a regular file open for reading, at offset 0; it
    // stays the caller's), with status Ok; absent when the helper refuses it, or crashes, hangs
    // or answers nonsense.
    std::optional<OggDecoderProtocol::StreamInfo> read(int source);
    // The running helper, 0 when none runs.
    pid_t processId() const;

private:
    enum class Outcome { Answered, Died, TimedOut };
    std::optional<OggDecoderProtocol::StreamInfo> ask(int source, Outcome* outcome);
    bool startHelper();
    std::string m_program;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<OggDecoderProcess> m_process;
    int m_uses = 0;
};
