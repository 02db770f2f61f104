#pragma once

#include "ffmpegptr.h"

#include <QFile>
#include <QString>

#include <cstdint>

// The bare in-process decode of a file, the floor every reader of it is measured against:
// opened (the stream info probed), every packet through the decoder on one thread, nothing
// converted. Returns the frames decoded; 0 when the file does not open.
inline int64_t rawDecode(const QString& path)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    AVFormatContextPtr format(raw);
    avformat_find_stream_info(raw, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0)
        return 0;
    AVCodecContextPtr context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), raw->streams[index]->codecpar);
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return 0;
    AVPacketPtr packet(av_packet_alloc());
    AVFramePtr frame(av_frame_alloc());
    int64_t frames = 0;
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index &&
            avcodec_send_packet(context.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(context.get(), frame.get()) >= 0)
                frames += frame->nb_samples;
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    while (avcodec_receive_frame(context.get(), frame.get()) >= 0)
        frames += frame->nb_samples;
    return frames;
}
