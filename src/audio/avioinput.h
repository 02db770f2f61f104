#pragma once

#include "ffmpegptr.h"

#include <cstdint>

// What a demuxer reads through instead of a path it would open itself (AVFormatContext::pb):
// the file is opened, checked and bounded by us. Lives as long as the demuxer reading it. One
// thread at a time.
class AvioInput {
public:
    virtual ~AvioInput();
    AvioInput(const AvioInput&) = delete;
    AvioInput& operator=(const AvioInput&) = delete;

    AVIOContext* context() const { return m_context.get(); }
    // A demuxer reading through this input, of kind, or of the kind its first bytes (and the
    // extension of name, as FFmpeg weighs it) say when kind is null. It opens nothing else: a
    // playlist's entries or a reference to another file fail to open. Null when no demuxer
    // takes the input, with the reason in *error; throws std::bad_alloc.
    AVFormatContextPtr openDemuxer(const char* name, const AVInputFormat* kind,
                                   AVDictionary** options, int* error);
    // True once what was read cannot be trusted to be the file's (its writer failed).
    virtual bool failed() const { return false; }

protected:
    // Throws std::bad_alloc when FFmpeg cannot allocate the context.
    AvioInput();
    // As AVIOContext's read_packet and seek: bytes read or an AVERROR; AVSEEK_SIZE asks for the
    // size.
    virtual int read(uint8_t* buffer, int size) = 0;
    virtual int64_t seek(int64_t offset, int whence) = 0;

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);
    AVIOContextPtr m_context;
};
