#pragma once

// Every FFmpeg function the player calls, with the library that defines it, its result, its
// parameters and the arguments that pass them on: X(library, result, name, parameters,
// arguments). The player loads FFmpeg at run time (FfmpegLibraries) and reaches these through
// forwarders of the same names; a function missing here is an undefined reference when the
// player links. Variadic functions cannot be forwarded: call their va_list forms.
// clang-format off
#define TOLVANE_FFMPEG_FUNCTIONS(X)                                                               \
    X(avformat, int, av_find_best_stream,                                                         \
      (AVFormatContext* ic, enum AVMediaType type, int wanted, int related,                       \
       const AVCodec** decoder, int flags),                                                       \
      (ic, type, wanted, related, decoder, flags))                                                \
    X(avformat, const AVInputFormat*, av_find_input_format, (const char* name), (name))           \
    X(avformat, int, av_read_frame, (AVFormatContext* s, AVPacket* packet), (s, packet))          \
    X(avformat, int, av_seek_frame,                                                               \
      (AVFormatContext* s, int stream, int64_t timestamp, int flags),                             \
      (s, stream, timestamp, flags))                                                              \
    X(avformat, AVFormatContext*, avformat_alloc_context, (void), ())                             \
    X(avformat, void, avformat_close_input, (AVFormatContext** s), (s))                           \
    X(avformat, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options),    \
      (ic, options))                                                                              \
    X(avformat, int, avformat_open_input,                                                         \
      (AVFormatContext** ps, const char* url, const AVInputFormat* format,                        \
       AVDictionary** options),                                                                   \
      (ps, url, format, options))                                                                 \
    X(avformat, AVIOContext*, avio_alloc_context,                                                 \
      (unsigned char* buffer, int size, int writeFlag, void* opaque,                              \
       int (*read)(void*, uint8_t*, int), int (*write)(void*, uint8_t*, int),                     \
       int64_t (*seek)(void*, int64_t, int)),                                                     \
      (buffer, size, writeFlag, opaque, read, write, seek))                                       \
    X(avformat, void, avio_context_free, (AVIOContext** s), (s))                                  \
    X(avformat, int64_t, avio_seek, (AVIOContext* s, int64_t offset, int whence),                 \
      (s, offset, whence))                                                                        \
    X(avformat, int64_t, avio_size, (AVIOContext* s), (s))                                        \
    X(avcodec, int, av_get_bits_per_sample, (enum AVCodecID id), (id))                            \
    X(avcodec, int, av_get_exact_bits_per_sample, (enum AVCodecID id), (id))                      \
    X(avcodec, AVPacket*, av_packet_alloc, (void), ())                                            \
    X(avcodec, void, av_packet_free, (AVPacket** packet), (packet))                               \
    X(avcodec, void, av_packet_unref, (AVPacket* packet), (packet))                               \
    X(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))          \
    X(avcodec, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))       \
    X(avcodec, void, avcodec_flush_buffers, (AVCodecContext* context), (context))                 \
    X(avcodec, void, avcodec_free_context, (AVCodecContext** context), (context))                 \
    X(avcodec, int, avcodec_open2,                                                                \
      (AVCodecContext* context, const AVCodec* codec, AVDictionary** options),                    \
      (context, codec, options))                                                                  \
    X(avcodec, int, avcodec_parameters_to_context,                                                \
      (AVCodecContext* context, const AVCodecParameters* parameters), (context, parameters))      \
    X(avcodec, int, avcodec_receive_frame, (AVCodecContext* context, AVFrame* frame),             \
      (context, frame))                                                                           \
    X(avcodec, int, avcodec_send_packet, (AVCodecContext* context, const AVPacket* packet),       \
      (context, packet))                                                                          \
    X(swresample, int, swr_alloc_set_opts2,                                                       \
      (struct SwrContext** ps, AVChannelLayout* outLayout, enum AVSampleFormat outFormat,         \
       int outRate, AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate,          \
       int logOffset, void* logContext),                                                          \
      (ps, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext))     \
    X(swresample, int, swr_convert,                                                               \
      (struct SwrContext* s, uint8_t** out, int outCount, const uint8_t** in, int inCount),       \
      (s, out, outCount, in, inCount))                                                            \
    X(swresample, void, swr_free, (struct SwrContext** s), (s))                                   \
    X(swresample, int, swr_get_out_samples, (struct SwrContext* s, int inSamples),                \
      (s, inSamples))                                                                             \
    X(swresample, int, swr_init, (struct SwrContext* s), (s))                                     \
    X(swresample, int, swr_set_matrix, (struct SwrContext* s, const double* matrix, int stride),  \
      (s, matrix, stride))                                                                        \
    X(avutil, int, av_channel_layout_compare,                                                     \
      (const AVChannelLayout* a, const AVChannelLayout* b), (a, b))                               \
    X(avutil, int, av_channel_layout_copy, (AVChannelLayout* to, const AVChannelLayout* from),    \
      (to, from))                                                                                 \
    X(avutil, void, av_channel_layout_default, (AVChannelLayout* layout, int channels),           \
      (layout, channels))                                                                         \
    X(avutil, void, av_channel_layout_uninit, (AVChannelLayout* layout), (layout))                \
    X(avutil, void, av_dict_free, (AVDictionary** m), (m))                                        \
    X(avutil, AVDictionaryEntry*, av_dict_get,                                                    \
      (const AVDictionary* m, const char* key, const AVDictionaryEntry* previous, int flags),     \
      (m, key, previous, flags))                                                                  \
    X(avutil, int, av_dict_set_int,                                                               \
      (AVDictionary** m, const char* key, int64_t value, int flags), (m, key, value, flags))      \
    X(avutil, AVFrame*, av_frame_alloc, (void), ())                                               \
    X(avutil, void, av_frame_free, (AVFrame** frame), (frame))                                    \
    X(avutil, int, av_frame_make_writable, (AVFrame* frame), (frame))                             \
    X(avutil, void, av_frame_move_ref, (AVFrame* to, AVFrame* from), (to, from))                  \
    X(avutil, void, av_frame_unref, (AVFrame* frame), (frame))                                    \
    X(avutil, void, av_free, (void* pointer), (pointer))                                          \
    X(avutil, void, av_freep, (void* pointer), (pointer))                                         \
    X(avutil, int, av_get_bytes_per_sample, (enum AVSampleFormat format), (format))               \
    X(avutil, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat format),        \
      (format))                                                                                   \
    X(avutil, int, av_log_format_line2,                                                           \
      (void* object, int level, const char* format, va_list arguments, char* line, int size,      \
       int* printPrefix),                                                                         \
      (object, level, format, arguments, line, size, printPrefix))                                \
    X(avutil, void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)),    \
      (callback))                                                                                 \
    X(avutil, void*, av_malloc, (size_t size), (size))                                            \
    X(avutil, int, av_opt_set_double, (void* object, const char* name, double value, int flags),  \
      (object, name, value, flags))                                                               \
    X(avutil, int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c))                  \
    X(avutil, int64_t, av_rescale_q, (int64_t a, AVRational from, AVRational to), (a, from, to))  \
    X(avutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat format), (format))               \
    X(avutil, int, av_strerror, (int error, char* buffer, size_t size), (error, buffer, size))    \
    X(avutil, int, av_tx_init,                                                                    \
      (AVTXContext** context, av_tx_fn* transform, enum AVTXType type, int inverse, int length,   \
       const void* scale, uint64_t flags),                                                        \
      (context, transform, type, inverse, length, scale, flags))                                  \
    X(avutil, void, av_tx_uninit, (AVTXContext** context), (context))
// clang-format on

// The libraries, in the order they are loaded.
#define TOLVANE_FFMPEG_LIBRARIES(X) X(avutil) X(swresample) X(avcodec) X(avformat)
