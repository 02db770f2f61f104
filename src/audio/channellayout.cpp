/*
 * Builds FFmpeg's default layout for the same channel count and compares the given one with it.
 */
#include "channellayout.h"

namespace ChannelLayout {

bool readAsItIs(const AVChannelLayout& layout)
{
    // An unspecified order carries only a count, so nothing can differ.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        return true;
    AVChannelLayout standard{};
    av_channel_layout_default(&standard, layout.nb_channels);
    const bool same = av_channel_layout_compare(&layout, &standard) == 0;
    av_channel_layout_uninit(&standard);
    return same;
}

} // namespace ChannelLayout
