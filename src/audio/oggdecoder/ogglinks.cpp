#include "ogglinks.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// An Ogg page is at most 27 + 255 + 255 x 255 bytes.
constexpr int64_t maxPageBytes = 65307;

constexpr std::array<uint32_t, 256> crcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        table[i] = crc;
    }
    return table;
}();

uint32_t readLe32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

uint64_t readLe64(const uint8_t* bytes)
{
    return uint64_t(readLe32(bytes)) | uint64_t(readLe32(bytes + 4)) << 32;
}

// Up to size bytes from offset, read with the descriptor's position restored afterwards.
std::vector<uint8_t> readAt(int fd, int64_t offset, int64_t size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    const off_t resume = lseek(fd, 0, SEEK_CUR);
    size_t filled = 0;
    if (resume >= 0 && lseek(fd, offset, SEEK_SET) == offset) {
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
    }
    if (resume >= 0)
        lseek(fd, resume, SEEK_SET);
    bytes.resize(filled);
    return bytes;
}

struct Page {
    int64_t offset = 0; // in the file
    int64_t length = 0;
    uint32_t serial = 0;
    uint64_t granule = 0;
    bool beginsStream = false;
    const uint8_t* body = nullptr; // valid while the bytes it was parsed from are
    size_t bodyBytes = 0;

    int64_t end() const { return offset + length; }
};

// The whole page that starts at index at of bytes (read from file offset base), its checksum
// right: a capture pattern inside packet data is no page.
std::optional<Page> pageIn(const std::vector<uint8_t>& bytes, size_t at, int64_t base)
{
    if (at + 27 > bytes.size() || std::memcmp(bytes.data() + at, "OggS", 4) != 0 ||
        bytes[at + 4] != 0)
        return std::nullopt;
    const size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size())
        return std::nullopt;
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += bytes[at + 27 + i];
    if (at + length > bytes.size())
        return std::nullopt;
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = (i >= 22 && i < 26) ? 0 : bytes[at + i];
        crc = (crc << 8) ^ crcTable[((crc >> 24) ^ byte) & 0xff];
    }
    const uint8_t* page = bytes.data() + at;
    if (crc != readLe32(page + 22))
        return std::nullopt;
    Page found;
    found.offset = base + static_cast<int64_t>(at);
    found.length = static_cast<int64_t>(length);
    found.serial = readLe32(page + 14);
    found.granule = readLe64(page + 6);
    found.beginsStream = page[5] & 0x02;
    found.body = page + 27 + segments;
    found.bodyBytes = length - 27 - segments;
    return found;
}

// The first page that starts at or after from (and before limit), within a page's length.
std::optional<Page> firstPageFrom(int fd, int64_t from, int64_t limit)
{
    const std::vector<uint8_t> bytes = readAt(fd, from, 2 * maxPageBytes);
    const auto window = static_cast<size_t>(std::min<int64_t>(maxPageBytes, limit - from));
    for (size_t at = 0; at < window && at < bytes.size(); ++at) {
        if (std::optional<Page> page = pageIn(bytes, at, from))
            return page;
    }
    return std::nullopt;
}

// What a link's first pages say: the serial numbers of its streams, and its Vorbis stream.
struct LinkStart {
    std::vector<uint32_t> serials;
    OggLink link;
    int64_t firstPageEnd = 0;
    bool vorbis = false;
};

LinkStart readLinkStart(int fd, int64_t start)
{
    LinkStart found;
    found.link.start = start;
    const std::vector<uint8_t> head = readAt(fd, start, maxPageBytes);
    size_t at = 0;
    while (std::optional<Page> page = pageIn(head, at, start)) {
        if (!page->beginsStream)
            break;
        if (found.serials.empty())
            found.firstPageEnd = page->end();
        found.serials.push_back(page->serial);
        // The identification header: packet type 1, "vorbis", version, channels, rate.
        if (!found.vorbis && page->bodyBytes >= 16 &&
            std::memcmp(page->body, "\x01vorbis", 7) == 0) {
            found.vorbis = true;
            found.link.serial = page->serial;
            found.link.channels = page->body[11];
            found.link.sampleRate = readLe32(page->body + 12);
        }
        at += static_cast<size_t>(page->length);
    }
    return found;
}

bool holds(const std::vector<uint32_t>& serials, uint32_t serial)
{
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

// The granule position a link's length is read from; -1 says no packet ends on the page.
uint64_t lengthFrom(uint64_t granule)
{
    return granule == UINT64_MAX ? 0 : granule;
}

// Where the link that start describes ends when the file holds more after it, and its length:
// bisection over the pages between its first page and the end of the file for the first page
// that belongs to none of its streams. The pages of one link lie together.
void findEnd(int fd, const LinkStart& start, int64_t fileEnd, OggLink& link)
{
    int64_t lo = start.firstPageEnd; // a page boundary inside the link
    int64_t hi = fileEnd;            // the end of the file or a page of another link
    int64_t lastVorbis = -1;
    auto note = [&](const Page& page) {
        if (page.serial == link.serial && page.offset > lastVorbis) {
            lastVorbis = page.offset;
            link.length = lengthFrom(page.granule);
        }
    };
    while (hi - lo > 3 * maxPageBytes) {
        const int64_t middle = lo + (hi - lo) / 2;
        const std::optional<Page> page = firstPageFrom(fd, middle, hi);
        if (!page)
            break; // damaged: the pages are walked from lo instead
        if (holds(start.serials, page->serial)) {
            note(*page);
            lo = page->end();
        } else {
            hi = page->offset;
        }
    }
    const std::vector<uint8_t> rest = readAt(fd, lo, std::min(hi, fileEnd) - lo + maxPageBytes);
    size_t at = 0;
    int64_t end = lo;
    while (lo + static_cast<int64_t>(at) < hi) {
        std::optional<Page> page = pageIn(rest, at, lo);
        // Damaged bytes belong to the link as long as its pages follow them.
        for (size_t next = at + 1; !page && next < rest.size() && next < at + maxPageBytes; ++next)
            page = pageIn(rest, next, lo);
        if (!page)
            break;
        if (!holds(start.serials, page->serial) || page->beginsStream) {
            // The next link starts here, with any damaged bytes before it left to this one.
            end = page->offset;
            break;
        }
        note(*page);
        end = page->end();
        at = static_cast<size_t>(end - lo);
    }
    link.end = end;
}

} // namespace

std::vector<OggLink> OggLink::find(int fd, size_t maxLinks)
{
    std::vector<OggLink> links;
    const off_t resume = lseek(fd, 0, SEEK_CUR);
    const off_t fileEnd = lseek(fd, 0, SEEK_END);
    if (resume < 0 || fileEnd <= 0 || lseek(fd, resume, SEEK_SET) != resume)
        return links;
    // The file's last pages, read once: a file of one link (nearly all) ends with its own.
    const int64_t tailStart = std::max<int64_t>(0, fileEnd - maxPageBytes);
    const std::vector<uint8_t> tail = readAt(fd, tailStart, fileEnd - tailStart);
    std::optional<Page> lastPage;
    for (size_t at = tail.size(); at-- > 0 && !lastPage;)
        lastPage = pageIn(tail, at, tailStart);

    int64_t start = 0;
    while (start < fileEnd && links.size() < maxLinks) {
        const LinkStart found = readLinkStart(fd, start);
        if (!found.vorbis)
            break;
        OggLink link = found.link;
        if (lastPage && holds(found.serials, lastPage->serial) && lastPage->offset >= start) {
            // The last link: its Vorbis stream's last page is in the tail.
            link.end = fileEnd;
            for (size_t at = tail.size(); at-- > 0;) {
                const std::optional<Page> page = pageIn(tail, at, tailStart);
                if (page && page->serial == link.serial && page->offset >= start) {
                    link.length = lengthFrom(page->granule);
                    break;
                }
            }
        } else {
            findEnd(fd, found, fileEnd, link);
        }
        if (link.end <= start)
            break;
        links.push_back(link);
        start = link.end;
    }
    return links;
}
