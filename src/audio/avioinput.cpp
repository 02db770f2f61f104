/*
 * Bridges FFmpeg's C callbacks to a derived class's read() and seek(): the I/O context carries
 * `this` as its opaque pointer, and two static functions cast it back before forwarding.
 */
#include "avioinput.h"

#include <cerrno>
#include <new>

namespace {

constexpr int bufferBytes = 64 * 1024;

int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

} // namespace

AvioInput::AvioInput()
{
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferBytes));
    if (!buffer)
        throw std::bad_alloc();
    m_context.reset(avio_alloc_context(buffer, bufferBytes, 0, this, readPacket, nullptr, seekTo));
    if (!m_context) {
        // No context has taken the buffer over, so it is freed by hand.
        av_free(buffer);
        throw std::bad_alloc();
    }
}

AvioInput::~AvioInput() = default;

AVFormatContextPtr AvioInput::openDemuxer(const char* name, const AVInputFormat* kind,
                                          AVDictionary** options, int* error)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        throw std::bad_alloc();
    raw->pb = context();
    // Set before the open, since reading a header can already ask for further files.
    raw->io_open = refuseToOpen;
    // Frees raw when it fails; never our context.
    *error = avformat_open_input(&raw, name, kind, options);
    if (*error < 0)
        return nullptr;
    return AVFormatContextPtr(raw);
}

int AvioInput::readPacket(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<AvioInput*>(opaque)->read(buffer, size);
}

int64_t AvioInput::seekTo(void* opaque, int64_t offset, int whence)
{
    // FFmpeg may add the AVSEEK_FORCE flag to whence; stripped, seek() can compare whence with
    // plain values.
    return static_cast<AvioInput*>(opaque)->seek(offset, whence & ~AVSEEK_FORCE);
}
