/*
 * Turns a level into a colour through a table of 256 entries, interpolated from eleven anchors at
 * the first call and read from the dark end or the light end to suit the background.
 */
#include "colourmap.h"

#include <algorithm>
#include <array>

namespace {

// Magma at eleven even steps; the map between them is linear.
constexpr std::array<QRgb, 11> anchors{0x000004, 0x140e36, 0x3b0f70, 0x641a80, 0x8c2981, 0xb73779,
                                       0xde4968, 0xf7705c, 0xfe9f6d, 0xfecf92, 0xfcfdbf};

std::array<QRgb, 256> table()
{
    std::array<QRgb, 256> colours{};
    for (int level = 0; level < 256; ++level) {
        const double position = level / 255.0 * double(anchors.size() - 1);
        // Level 255 falls on position 10, the last anchor: holding low at 9 makes t 1 there and
        // keeps low + 1 inside the array.
        const int low = std::min(static_cast<int>(position), int(anchors.size()) - 2);
        const double t = position - low;
        auto mix = [&](int (*channel)(QRgb)) {
            // Adding 0.5 before the cut to int rounds to the nearest value.
            return static_cast<int>(channel(anchors[size_t(low)]) * (1 - t) +
                                    channel(anchors[size_t(low) + 1]) * t + 0.5);
        };
        colours[size_t(level)] = qRgb(mix(qRed), mix(qGreen), mix(qBlue));
    }
    return colours;
}

} // namespace

namespace ColourMap {

QRgb colour(int level, bool dark)
{
    static const std::array<QRgb, 256> colours = table();
    const int index = std::clamp(level, 0, 255);
    return colours[size_t(dark ? index : 255 - index)];
}

} // namespace ColourMap
