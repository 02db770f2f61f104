// The FFmpeg functions the player calls, defined under their own names in the player: each
// waits for FfmpegLibraries and calls the loaded function. Defined below FFmpeg's own
// declarations, so that the compiler holds each signature to FFmpeg's.
#include "ffmpegfunctions.h"
#include "ffmpeglibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

#define TOLVANE_FFMPEG_FORWARDER(library, result, name, parameters, arguments)                     \
    result name parameters                                                                         \
    {                                                                                              \
        return reinterpret_cast<decltype(&name)>(                                                  \
            FfmpegLibraries::function(FfmpegLibraries::Function::name)) arguments;                 \
    }

extern "C" {
TOLVANE_FFMPEG_FUNCTIONS(TOLVANE_FFMPEG_FORWARDER)
}
