/*
 * Checks formatTime() against a table of seconds and the text expected for each. The suite at the
 * end feeds the table to the one parameterised test, and a failure names the seconds it was given.
 */
#include "formattime.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

struct TimeCase {
    double seconds;
    const char* text;
};

// Names each case in test listings by its input only.
void PrintTo(const TimeCase& timeCase, std::ostream* out)
{
    *out << timeCase.seconds << " s";
}

class FormatTimeTable : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatTimeTable, ShowsWholeSecondsAsMinutesOrHours)
{
    EXPECT_EQ(formatTime(GetParam().seconds), QString::fromUtf8(GetParam().text))
        << "seconds: " << GetParam().seconds;
}

constexpr double infinity = std::numeric_limits<double>::infinity();

// Fractions are cut, not rounded, so 59.999 gives 0:59. Hours appear from 3600 on, and minutes
// then take two digits: 3725 = 3600 + 2 * 60 + 5 gives 1:02:05. Negative and non-finite input
// gives 0:00.
INSTANTIATE_TEST_SUITE_P(
    FormatTime, FormatTimeTable,
    ::testing::Values(TimeCase{0, "0:00"}, TimeCase{-0.0, "0:00"}, TimeCase{0.9, "0:00"},
                      TimeCase{59.999, "0:59"}, TimeCase{60, "1:00"}, TimeCase{605, "10:05"},
                      TimeCase{3599.9, "59:59"}, TimeCase{3600, "1:00:00"},
                      TimeCase{3725, "1:02:05"}, TimeCase{360000, "100:00:00"},
                      TimeCase{-1, "0:00"}, TimeCase{-0.5, "0:00"},
                      TimeCase{std::numeric_limits<double>::quiet_NaN(), "0:00"},
                      TimeCase{infinity, "0:00"}, TimeCase{-infinity, "0:00"},
                      // 2^63 seconds and beyond: the largest whole second that still fits.
                      TimeCase{9223372036854775808.0, "2562047788015215:30:07"},
                      TimeCase{1e300, "2562047788015215:30:07"}));

} // namespace
