#pragma once

#include "oggdecoderprocess.h"
#include "uniquefd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// One Ogg Vorbis file decoded by a helper process and handed over as interleaved float frames
// in chunks of at most OggDecoderProtocol::maxChunkFrames. The helper is killed when the
// timeout runs out, when it sends anything malformed, and when this object goes. Used by one
// thread at a time.
class OggDecodeStream {
public:
    // Starts the helper on an open source (see OggDecoderProcess::openSource) and reads the
    // stream's format. Absent when the helper cannot start, refuses the stream or misbehaves.
    static std::unique_ptr<OggDecodeStream> open(const std::string& program, UniqueFd source,
                                                 std::chrono::milliseconds timeout);

    // A helper started ahead of need ("decode-on-request"): loading its libraries takes it
    // longer than decoding the first seconds of audio. It waits, sandboxed, for one source;
    // going unused, it is ended.
    class Spare {
    public:
        static std::unique_ptr<Spare> start(const std::string& program,
                                            std::chrono::seconds maxCpu);
        pid_t processId() const { return process->pid(); }

    private:
        friend class OggDecodeStream;
        Spare(std::unique_ptr<OggDecoderProcess> process, UniqueFd requests,
              std::chrono::seconds maxCpu);
        std::unique_ptr<OggDecoderProcess> process;
        UniqueFd requests; // our end of the helper's socket
        std::chrono::seconds maxCpu;
    };
    // The same through a spare. A spare that cannot take the source (it died, or the decode
    // may take more CPU than it was started with) hands the source back in source and gives
    // absent: start a helper for it then.
    static std::unique_ptr<OggDecodeStream> open(std::unique_ptr<Spare> spare, UniqueFd& source,
                                                 std::chrono::milliseconds timeout);

    int channels() const { return m_channels; }
    uint32_t sampleRate() const { return m_sampleRate; }
    // Frames the stream holds as its last page states them; 0 when unknown.
    int64_t statedFrames() const { return m_statedFrames; }
    pid_t processId() const { return m_process->pid(); }

    // The next chunk into buffer (room for maxChunkFrames x channels floats): its frame count;
    // 0 once the stream has ended and the helper has exited cleanly; -1 on any failure, which
    // is final.
    int64_t read(float* buffer);

private:
    static std::unique_ptr<OggDecodeStream> readFormat(std::unique_ptr<OggDecoderProcess> process,
                                                       Deadline deadline);
    OggDecodeStream(std::unique_ptr<OggDecoderProcess> process, Deadline deadline, int channels,
                    uint32_t sampleRate, int64_t statedFrames);
    int64_t fail();
    std::unique_ptr<OggDecoderProcess> m_process;
    Deadline m_deadline;
    int m_channels;
    uint32_t m_sampleRate;
    int64_t m_statedFrames;
    enum class State { Streaming, Ended, Failed } m_state = State::Streaming;
};
