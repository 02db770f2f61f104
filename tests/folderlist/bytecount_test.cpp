/*
 * Checks formatByteCount against a table that pairs byte counts with the exact text each must
 * give. GoogleTest runs the one parameterised test body once per pair, so a wrong text is reported
 * for its own byte count. The table covers singular and plural bytes, both sides of rounding and
 * unit limits, and the two ends of int64_t.
 */
#include "bytecount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace {

struct SizeCase {
    int64_t bytes;
    const char* text;
};

// Names each case in test listings by its input only.
void PrintTo(const SizeCase& sizeCase, std::ostream* out)
{
    *out << sizeCase.bytes;
}

class ByteCountTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ByteCountTable, ShowsDecimalUnitsWithAdaptiveFraction)
{
    EXPECT_EQ(formatByteCount(GetParam().bytes), QString::fromUtf8(GetParam().text))
        << "bytes: " << GetParam().bytes;
}

// KB shows no fraction, MB up to one digit and the larger units up to two, without trailing zeros.
// Halves go up: 3449999 stays 3.4 MB, 3450000 becomes 3.5 MB. A negative count gives an empty
// text.
INSTANTIATE_TEST_SUITE_P(
    ByteCount, ByteCountTable,
    ::testing::Values(SizeCase{0, "0 bytes"}, SizeCase{1, "1 byte"}, SizeCase{2, "2 bytes"},
                      SizeCase{842, "842 bytes"}, SizeCase{999, "999 bytes"},
                      SizeCase{1000, "1 KB"}, SizeCase{1499, "1 KB"}, SizeCase{1500, "2 KB"},
                      SizeCase{12000, "12 KB"}, SizeCase{12499, "12 KB"},
                      SizeCase{999499, "999 KB"},
                      // Rounds up to 1000 KB, so it is shown in the next unit.
                      SizeCase{999500, "1 MB"}, SizeCase{1000000, "1 MB"},
                      SizeCase{3400000, "3.4 MB"}, SizeCase{3449999, "3.4 MB"},
                      SizeCase{3450000, "3.5 MB"}, SizeCase{3000000, "3 MB"},
                      SizeCase{10050000, "10.1 MB"}, SizeCase{999949999, "999.9 MB"},
                      SizeCase{999950000, "1 GB"}, SizeCase{1200000000, "1.2 GB"},
                      SizeCase{1234567890, "1.23 GB"}, SizeCase{1005000000, "1.01 GB"},
                      SizeCase{2000000000000, "2 TB"}, SizeCase{3140000000000000, "3.14 PB"},
                      SizeCase{std::numeric_limits<int64_t>::max(), "9.22 EB"}, SizeCase{-1, ""},
                      SizeCase{std::numeric_limits<int64_t>::min(), ""}));

} // namespace
