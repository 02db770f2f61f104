#pragma once

#include "oggdecoderprocess.h"
#include "uniquefd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// One Ogg Vorbis file decoded by a helper process into a cache file the player hands it: the
// helper writes the frames itself and tells how many after each chunk of at most
// OggDecoderProtocol::maxChunkFrames. The helper is killed when the timeout runs out, when the
// cancel descriptor becomes readable, when it sends anything malformed, and when this object
// goes. Used by one thread at a time.
class OggDecodeStream {
public:
    // A helper started ahead of need: loading its libraries takes it longer than decoding the
    // first seconds of audio. It waits, sandboxed, for one source; going unused, it is ended.
    class Spare {
    public:
        // ahead: it will wait (its decoder is warmed up meanwhile).
        static std::unique_ptr<Spare> start(const std::string& program, std::chrono::seconds maxCpu,
                                            bool ahead = true);
        pid_t processId() const { return process->pid(); }

    private:
        friend class OggDecodeStream;
        Spare(std::unique_ptr<OggDecoderProcess> process, UniqueFd requests,
              std::chrono::seconds maxCpu);
        std::unique_ptr<OggDecoderProcess> process;
        UniqueFd requests; // our end of the helper's socket
        std::chrono::seconds maxCpu;
    };

    // Sends the source (a regular file open for reading, at offset 0) to a spare and reads the
    // stream's format, which must come before formatBy. A spare that cannot take the source
    // (none, it died, or the decode may take more CPU than it was started with) hands the
    // source back in source and gives absent: start a helper for it then. Absent too when the
    // helper refuses the stream or misbehaves.
    static std::unique_ptr<OggDecodeStream> open(std::unique_ptr<Spare> spare, UniqueFd& source,
                                                 std::chrono::milliseconds timeout, int cancel = -1,
                                                 Deadline formatBy = Deadline::max());
    // The same with a helper started for this source.
    static std::unique_ptr<OggDecodeStream> open(const std::string& program, UniqueFd source,
                                                 std::chrono::milliseconds timeout, int cancel = -1,
                                                 Deadline formatBy = Deadline::max());

    int channels() const { return m_channels; }
    uint32_t sampleRate() const { return m_sampleRate; }
    // Frames the stream holds as its last page states them; 0 when unknown.
    int64_t statedFrames() const { return m_statedFrames; }
    pid_t processId() const { return m_process->pid(); }

    // Hands the helper the file to append the frames to, its offset where the first frame
    // goes, and limits the helper's file size to maxFileBytes. False on any failure, among them
    // a limit above the one the player itself runs under.
    bool writeInto(int file, int64_t maxFileBytes);
    // Waits for the next chunk: the frames the helper has appended since the last call; 0 once
    // the stream has ended and the helper has exited cleanly; -1 on any failure, which is
    // final. The first chunk must come before firstChunkDeadline, every one before the
    // timeout.
    int64_t nextChunk(Deadline firstChunkDeadline = Deadline::max());

private:
    static std::unique_ptr<OggDecodeStream> request(std::unique_ptr<OggDecoderProcess> process,
                                                    UniqueFd requests, UniqueFd& source,
                                                    std::chrono::milliseconds timeout, int cancel,
                                                    Deadline formatBy);
    OggDecodeStream(std::unique_ptr<OggDecoderProcess> process, UniqueFd requests,
                    Deadline deadline, int channels, uint32_t sampleRate, int64_t statedFrames);
    int64_t fail();
    std::unique_ptr<OggDecoderProcess> m_process;
    UniqueFd m_requests;
    Deadline m_deadline;
    int m_channels;
    uint32_t m_sampleRate;
    int64_t m_statedFrames;
    bool m_chunkCame = false;
    enum class State { Format, Writing, Ended, Failed } m_state = State::Format;
};
