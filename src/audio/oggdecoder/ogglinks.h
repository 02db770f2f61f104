#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One link of an Ogg file: the streams that begin together and end together. A chained file
// holds several, one after the other (a radio recording, or `cat a.ogg b.ogg`), each with its
// own serial numbers, format and granule positions that count from its own start.
struct OggLink {
    int64_t start = 0;   // file offset of its first page
    int64_t end = 0;     // file offset just past its last page
    uint32_t serial = 0; // its Vorbis stream's
    int channels = 0;
    uint32_t sampleRate = 0;
    // Samples per channel: the granule position of its Vorbis stream's last page; 0 when that
    // page says no packet ends on it (-1).
    uint64_t length = 0;

    // The links of the file in order, from its first page on, up to maxLinks; the file ends at
    // the first link without a Vorbis stream and at data that is no Ogg page. Reads the pages
    // at the links' starts and, to find where a link ends, its last page in the file's tail or
    // by bisection over the link's pages (a few dozen page reads per link, whatever its size).
    // Only read and lseek on fd, whose offset is left where it was. Empty when the file does
    // not start with a Vorbis stream.
    static std::vector<OggLink> find(int fd, size_t maxLinks);
};
