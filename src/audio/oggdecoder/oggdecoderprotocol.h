#pragma once

#include <cstdint>

// What tolvane-ogg-decoder and the player say to each other. Both ends run on one machine, so
// values travel in the host's byte order.
//
// "decode CPU-SECONDS": descriptor 0 is the source file, descriptor 1 a pipe to the player.
// The helper writes one StreamInfo; when its status is Ok, chunks follow, each a uint32_t frame
// count from 1 to maxChunkFrames and then that many interleaved float frames; a count of 0 ends
// the stream, after which the helper exits with status 0.
//
// "decode-on-request CPU-SECONDS": started ahead of need, so that a decode does not wait for the
// helper to start. Descriptor 0 is a SOCK_SEQPACKET socket, descriptor 1 a pipe to the player.
// The one request is a uint32_t (the CPU seconds the decode may take, at most those given at
// start) carrying the source file descriptor (SCM_RIGHTS); then the helper answers on the pipe
// as "decode" does. The end of the socket without a request ends the helper with status 0.
//
// "headers": descriptor 0 is a SOCK_SEQPACKET socket. Each request is one byte carrying one
// source file descriptor (SCM_RIGHTS); each answer is one StreamInfo. The helper exits at the
// end of the socket and after every answer that is not Ok.
namespace OggDecoderProtocol {

constexpr uint32_t infoMagic = 0x48676754; // "TggH"
constexpr int maxChunkFrames = 32768;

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
    // Samples per channel from the last page's granule position; 0 when unknown or past 32
    // bits. The decoded stream holds exactly this many frames when it is known.
    uint32_t lengthInSamples = 0;
};

} // namespace OggDecoderProtocol
