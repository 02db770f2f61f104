/*
 * Ties FFmpeg objects to unique_ptr, each with a deleter that calls the matching FFmpeg free
 * function. Those functions take a pointer's address and null it, so each deleter passes the
 * address of its own by-value parameter.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>

// Leaves a caller-supplied AVIOContext open, so an AVIOContextPtr used for the input must outlive
// the format context.
struct AVFormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct AVCodecContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AVFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AVPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AVDictionaryFreer {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
struct SwrContextFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
// A context of our own reading (avio_alloc_context), with the buffer FFmpeg may have replaced.
struct AVIOContextFreer {
    void operator()(AVIOContext* context) const
    {
        // The buffer goes first: avio_context_free releases only the context, and with it the last
        // pointer to the buffer.
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

using AVFormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextCloser>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextFreer>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameFreer>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketFreer>;
using AVDictionaryPtr = std::unique_ptr<AVDictionary, AVDictionaryFreer>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFreer>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextFreer>;
