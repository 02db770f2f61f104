#pragma once

#include <QString>

#include <cstdint>

// A compact file-size text in decimal units, the same in every locale: "842 bytes", "1 byte",
// "12 KB", "3.4 MB", "1.23 GB". Kilobytes show no fraction, megabytes one digit, larger units
// two; trailing zeros are dropped ("3 MB"), and a value that rounds up to 1000 moves to the
// next unit ("1 MB", not "1000 KB"). A negative count gives an empty text. Any thread.
QString formatByteCount(int64_t bytes);
