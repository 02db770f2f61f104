#include "bytecount.h"

#include <array>

namespace {

struct Unit {
    const char* name;
    int fractionDigits;
};

// Index i stands for 1000^i bytes; int64_t ends in the exabytes.
constexpr std::array<Unit, 7> units{{
    {"bytes", 0},
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

constexpr uint64_t powerOfTen(int exponent)
{
    uint64_t value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

} // namespace

QString formatByteCount(int64_t bytes)
{
    if (bytes < 0)
        return {};
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);

    // Integer rounding (half up) so that a size never lands on the wrong side of a digit
    // through binary fractions; unsigned because the half added may pass INT64_MAX.
    const uint64_t count = static_cast<uint64_t>(bytes);
    for (size_t index = 1; index < units.size(); ++index) {
        const int digits = units[index].fractionDigits;
        const uint64_t step = powerOfTen(3 * static_cast<int>(index) - digits);
        const uint64_t scaled = (count + step / 2) / step;
        const uint64_t one = powerOfTen(digits);
        if (scaled >= 1000 * one && index + 1 < units.size())
            continue;

        QString text = QString::number(scaled / one);
        uint64_t fraction = scaled % one;
        int shown = digits;
        while (shown > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --shown;
        }
        if (shown > 0) {
            text += QLatin1Char('.');
            text += QStringLiteral("%1").arg(fraction, shown, 10, QLatin1Char('0'));
        }
        return text + QLatin1Char(' ') + QLatin1String(units[index].name);
    }
    return {};
}
