#pragma once

#include <cstdint>

// What tolvane-ogg-decoder and the player say to each other. Both ends run on one machine, so
// values travel in the host's byte order.
//
// Every mode: the environment holds parentVariable, the player's process id. The helper dies
// with the player (PR_SET_PDEATHSIG) and exits at once when its parent is already another.
//
// "decode CPU-SECONDS [ahead]": descriptor 0 is a SOCK_SEQPACKET socket from the player,
// descriptor 1 a pipe to it. The helper waits for its work; started ahead of need (so that a
// decode does not wait for the helper to load its libraries), it first decodes a short stream
// of its own, so that the first real one finds the decoder's tables made:
// 1. A request of a uint32_t (the CPU seconds the decode may take, at most those given at
//    start) carrying the source file (SCM_RIGHTS). The end of the socket instead ends the
//    helper with status 0.
// 2. One StreamInfo on the pipe. Unless its status is Ok the helper exits.
// 3. A request of one byte carrying the cache file, open for writing, its offset where the
//    first frame goes (the player has written the header before it), and the file-size limit
//    set on the helper. The end of the socket instead: the frames are not wanted; status 0.
// 4. The helper appends the stream's frames to that file, interleaved 32-bit float, and after
//    each chunk it has written writes its frame count on the pipe: a uint32_t from 1 to
//    maxChunkFrames (the first at most firstChunkFrames, which the player waits for; later ones
//    larger, so that neither side wakes more often than it must). A count of 0 ends the stream,
//    after which the helper exits with status 0.
//
// "headers": descriptor 0 is a SOCK_SEQPACKET socket. Each request is one byte carrying one
// source file descriptor (SCM_RIGHTS); each answer is one StreamInfo. The helper exits at the
// end of the socket and after every answer that is not Ok.
//
// A chained file (links one after the other) is one stream in its first link's format, as long
// as all its links together.
namespace OggDecoderProtocol {

constexpr uint32_t infoMagic = 0x48676754; // "TggH"
constexpr int firstChunkFrames = 32768;
constexpr int maxChunkFrames = 262144;
// Later chunks hold at most this many bytes of frames.
constexpr int chunkBytes = 2 << 20;
constexpr const char* parentVariable = "TOLVANE_OGG_PARENT";
// Where a received source and cache file land: the lowest free numbers, since nothing else is
// open. The helper's filter lets it read the one and write the other only.
constexpr int sourceDescriptor = 3;
constexpr int cacheDescriptor = 4;

enum Status : int32_t {
    Ok = 0,
    CannotOpen = 1, // no Vorbis stream the decoder takes
    BadRequest = 2, // no usable descriptor arrived
};

struct StreamInfo {
    uint32_t magic = infoMagic;
    int32_t status = CannotOpen;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    // Samples per channel from the last page's granule position (of every link); 0 when
    // unknown or past 32 bits. The decoded stream holds exactly this many frames when it is
    // known.
    uint32_t lengthInSamples = 0;
};

} // namespace OggDecoderProtocol
