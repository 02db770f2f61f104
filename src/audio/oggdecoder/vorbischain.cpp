/*
 * Turns the links of a file into one continuous run of interleaved float frames. open() finds the
 * links and starts the first, whose channels and rate become the format of the whole stream.
 * read() then loops over its sources in a fixed order: converted frames left in m_kept, owed
 * silence, the current reader, and startLink() when no reader is left. A link in the stream's
 * format is decoded straight into the caller's buffer, while another goes through the resampler
 * and keep(). Both paths count m_linkDelivered, from which endLink() works out the silence a short
 * link still owes.
 */
#include "vorbischain.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int decodeFrames = 4096;

// The link's length in frames at the stream's rate; 0 when unknown.
int64_t framesAt(const OggLink& link, unsigned rate)
{
    if (link.length == 0 || link.sampleRate == 0)
        return 0;
    // Equal rates return the exact count; otherwise it is scaled and rounded: 441000 frames at
    // 44100 Hz become 480000 at 48000 Hz.
    if (link.sampleRate == rate)
        return static_cast<int64_t>(link.length);
    return std::llround(static_cast<double>(link.length) * rate / link.sampleRate);
}

} // namespace

std::unique_ptr<VorbisChain> VorbisChain::open(int fd)
{
    // The chain owns the descriptor from here on, so its destructor closes it on each early return
    // below.
    std::unique_ptr<VorbisChain> chain(new VorbisChain(fd));
    if (fd < 0)
        return nullptr;
    chain->m_links = OggLink::find(fd, maxLinks);
    if (chain->m_links.empty() || !chain->startLink() || !chain->m_reader)
        return nullptr;
    // The first link sets the stream's format; its reader is the one startLink() opened.
    uint64_t length = 0;
    for (const OggLink& link : chain->m_links) {
        const int64_t frames = framesAt(link, chain->m_sampleRate);
        // One unknown length makes the total unknown: a partial sum would pass for the real length
        // and be too short.
        if (frames <= 0) {
            length = 0;
            break;
        }
        length += static_cast<uint64_t>(frames);
    }
    chain->m_length = length;
    return chain;
}

VorbisChain::VorbisChain(int fd) : m_fd(fd) {}

VorbisChain::~VorbisChain()
{
    // The reader works on m_fd, so it goes before the descriptor is closed.
    m_reader.reset();
    av_channel_layout_uninit(&m_layout);
    if (m_fd >= 0)
        ::close(m_fd);
}

SwrContextPtr VorbisChain::converter(const AVChannelLayout& from, unsigned fromRate,
                                     const AVChannelLayout& to, unsigned toRate)
{
    SwrContext* raw = nullptr;
    // FFmpeg 5.1 takes the layouts by non-const pointer, only to read them.
    if (swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&to), AV_SAMPLE_FMT_FLT,
                            static_cast<int>(toRate), const_cast<AVChannelLayout*>(&from),
                            AV_SAMPLE_FMT_FLT, static_cast<int>(fromRate), 0, nullptr) < 0)
        return nullptr;
    // Owned from here on, so the failure returns below release the context.
    SwrContextPtr context(raw);
    const int in = from.nb_channels;
    const int out = to.nb_channels;
    if (in != out && (in == 1 || out == 1)) {
        // Mono to many is the same signal on every channel, and many to mono their mean:
        // FFmpeg's own matrix lowers mono by 3 dB and sums a mix-down above full scale.
        std::vector<double> matrix(static_cast<size_t>(in * out));
        // One row per output channel, one column per input: stereo to mono is the row 0.5, 0.5,
        // and mono to stereo is two rows of 1.0. The matrix has to be set before swr_init().
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < in; ++i)
                matrix[static_cast<size_t>(o * in + i)] = in == 1 ? 1.0 : 1.0 / in;
        if (swr_set_matrix(raw, matrix.data(), in) < 0)
            return nullptr;
    } else {
        // Scales FFmpeg's own matrix so that a mix between two multichannel layouts does not
        // exceed full scale; float output would otherwise be left unscaled.
        av_opt_set_double(raw, "rematrix_maxval", 1.0, 0);
    }
    if (swr_init(raw) < 0)
        return nullptr;
    return context;
}

bool VorbisChain::startLink()
{
    while (m_next < m_links.size()) {
        const OggLink& link = m_links[m_next++];
        m_reader = VorbisReader::open(m_fd, link);
        // m_next has already moved on, so 1 means the first link. That one must open, since the
        // format of everything after it comes from here.
        const bool first = m_next == 1;
        if (first) {
            if (!m_reader)
                return false;
            m_channels = m_reader->channels();
            m_sampleRate = m_reader->sampleRate();
            if (av_channel_layout_copy(&m_layout, &m_reader->layout()) < 0)
                return false;
        }
        m_linkFrames = framesAt(link, m_sampleRate);
        m_linkDelivered = 0;
        m_converter.reset();
        if (!m_reader) {
            // A link that cannot be decoded keeps its place in the stream, silent.
            m_silence = m_linkFrames;
            // With an unknown length there is nothing to fill, so the loop goes on to the next
            // link.
            if (m_silence > 0)
                return true;
            continue;
        }
        if (m_reader->channels() != m_channels || m_reader->sampleRate() != m_sampleRate) {
            m_converter =
                converter(m_reader->layout(), m_reader->sampleRate(), m_layout, m_sampleRate);
            // Without a resampler the link cannot be given in the stream's format, so it is
            // treated like one that cannot be decoded.
            if (!m_converter) {
                m_reader.reset();
                m_silence = m_linkFrames;
                if (m_silence > 0)
                    return true;
                continue;
            }
        }
        return true;
    }
    return false;
}

void VorbisChain::endLink()
{
    m_reader.reset();
    m_converter.reset();
    // A link of 48000 frames that gave 47000 owes 1000 of silence. One of unknown length (0) owes
    // none.
    if (m_linkFrames > m_linkDelivered)
        m_silence = m_linkFrames - m_linkDelivered;
    m_linkDelivered = m_linkFrames;
}

void VorbisChain::keep(const float* converted, int64_t frames)
{
    // Cuts what the resampler makes beyond the link's length; once the link is full this leaves 0
    // and the frames are dropped.
    if (m_linkFrames > 0)
        frames = std::min(frames, m_linkFrames - m_linkDelivered);
    if (frames <= 0)
        return;
    // read() empties m_kept before it converts more, so the buffer restarts here and does not grow
    // with the link.
    if (m_keptOffset == m_kept.size()) {
        m_kept.clear();
        m_keptOffset = 0;
    }
    m_kept.insert(m_kept.end(), converted,
                  converted + static_cast<size_t>(frames) * static_cast<size_t>(m_channels));
    m_linkDelivered += frames;
}

int VorbisChain::read(float* interleaved, int capacityFrames)
{
    const auto channels = static_cast<size_t>(m_channels);
    int produced = 0;
    while (produced < capacityFrames) {
        float* out = interleaved + static_cast<size_t>(produced) * channels;
        const int room = capacityFrames - produced;
        // Kept frames go out before silence, so the tail of a converted link comes ahead of its
        // padding. m_kept holds whole frames, which makes the division by channels exact.
        if (m_keptOffset < m_kept.size()) {
            const size_t count =
                std::min(static_cast<size_t>(room), (m_kept.size() - m_keptOffset) / channels);
            std::copy_n(m_kept.begin() + static_cast<std::ptrdiff_t>(m_keptOffset),
                        count * channels, out);
            m_keptOffset += count * channels;
            produced += static_cast<int>(count);
            continue;
        }
        if (m_silence > 0) {
            const auto count = static_cast<int>(std::min<int64_t>(room, m_silence));
            std::fill_n(out, static_cast<size_t>(count) * channels, 0.0f);
            m_silence -= count;
            produced += count;
            continue;
        }
        if (!m_reader) {
            if (!startLink())
                break;
            continue;
        }
        if (!m_converter) {
            int64_t wanted = room;
            if (m_linkFrames > 0)
                wanted = std::min(wanted, m_linkFrames - m_linkDelivered);
            // A link that has reached its length asks for 0 frames and ends here, just as one
            // whose decoder has run dry.
            const int got = wanted > 0 ? m_reader->read(out, static_cast<int>(wanted)) : 0;
            if (got > 0) {
                produced += got;
                m_linkDelivered += got;
            } else {
                endLink();
            }
            continue;
        }
        const auto linkChannels = static_cast<size_t>(m_reader->channels());
        m_decoded.resize(static_cast<size_t>(decodeFrames) * linkChannels);
        const int got = m_reader->read(m_decoded.data(), decodeFrames);
        const auto* in = reinterpret_cast<const uint8_t*>(m_decoded.data());
        // An upper bound that includes what the resampler still holds, so there may be output even
        // when got is 0. The minimum of 1 keeps the buffer valid when the bound is 0 or an error.
        const int capacity = swr_get_out_samples(m_converter.get(), std::max(got, 0));
        std::vector<float> converted(static_cast<size_t>(std::max(capacity, 1)) * channels);
        auto* outPlane = reinterpret_cast<uint8_t*>(converted.data());
        // Nothing more from the link: what the resampler holds back comes out now.
        const int made = swr_convert(m_converter.get(), &outPlane, std::max(capacity, 1),
                                     got > 0 ? &in : nullptr, std::max(got, 0));
        // The tail must be counted before endLink(), or the silence would be too long by that many
        // frames.
        if (made > 0)
            keep(converted.data(), made);
        if (got <= 0 || made < 0)
            endLink();
    }
    return produced;
}
