#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
}

// The decoding read (AudioFile) gives the default layout for the channel count: a stated layout
// that differs is remixed there, and its samples are not the file's. Any thread; pure.
namespace ChannelLayout {

// True when frames of this layout are read as they are: no order stated, or the default one.
bool readAsItIs(const AVChannelLayout& layout);

} // namespace ChannelLayout
