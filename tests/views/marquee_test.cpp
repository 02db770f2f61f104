/*
 * Checks a title that rests, then glides left in a loop when its text is wider than the view. Its
 * clock reads the fixture's now, so time passes only when a test changes it. A test moves now and
 * calls refresh(), after which the title has chosen between animating, waiting for the rest to end
 * and standing still. Offsets are checked as numbers for given times, the edge fades in rendered
 * images.
 */
#include "marqueetitle.h"

#include "viewtestsupport.h"

#include <cmath>

namespace {

constexpr double restSeconds = 2.5;
constexpr double speed = 28;
constexpr double gap = 48;

class MarqueeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        title.setMotion(gap, speed, restSeconds, 16);
        // The lambda reads now through the fixture; now is declared before the title and so
        // outlives it.
        title.setClock([this] { return now; });
        title.resize(200, 52);
    }

    // A text wider than the view: full blocks, so every column of it is ink.
    void setLongText()
    {
        title.setText(QString(60, QChar(0x2588)));
        ASSERT_GT(title.textWidth(), title.width());
    }

    // One loop is the rest plus the time to travel the text and the gap. A text 792 wide would
    // take 2.5 + (792 + 48) / 28 = 32.5 seconds.
    double cycle() const { return restSeconds + (title.textWidth() + gap) / speed; }

    double now = 1000;
    MarqueeTitle title;
};

} // namespace

TEST_F(MarqueeTest, TextThatFitsExactlyStandsStill)
{
    title.setText(QStringLiteral("short title"));
    // Text widths can be fractional and widget widths are whole, so rounding up gives the
    // narrowest view that still fits.
    title.resize(static_cast<int>(std::ceil(title.textWidth())), 52);
    EXPECT_FALSE(title.isScrolling());
    title.show();
    // Five seconds is past the 2.5 second rest, so a title that scrolled would be moving by now.
    now += 5;
    title.refresh();
    EXPECT_FALSE(title.isAnimating());
    EXPECT_FALSE(title.isWaitingForRestEnd());
}

TEST_F(MarqueeTest, TextOnePixelTooWideScrolls)
{
    title.setText(QStringLiteral("short title"));
    title.resize(static_cast<int>(std::ceil(title.textWidth())) - 1, 52);
    EXPECT_TRUE(title.isScrolling());
}

TEST_F(MarqueeTest, EmptyTextMeasuresZeroAndStandsStill)
{
    title.setText(QString());
    EXPECT_EQ(title.textWidth(), 0);
    EXPECT_FALSE(title.isScrolling());
}

TEST_F(MarqueeTest, OffsetRestsThenGlidesAtConstantSpeed)
{
    setLongText();
    const double start = title.start();
    EXPECT_EQ(start, 1000);
    // Seconds since the start and the expected shift. At 12.5 the text has moved for 10 seconds at
    // 28 a second, so it stands at -280.
    const std::pair<double, double> cases[] = {{0, 0},     {1, 0},     {2.49, 0},   {2.5, 0},
                                               {3.5, -28}, {4.5, -56}, {12.5, -280}};
    for (const auto& [seconds, shift] : cases)
        EXPECT_NEAR(title.offset(start + seconds), shift, 1e-9) << seconds;
}

TEST_F(MarqueeTest, LoopEndsWhereTheCopyBeganAndStartsOverWithoutAJump)
{
    setLongText();
    const double start = title.start();
    const double period = cycle();
    // Just before the end of a cycle the copy stands where the first began.
    EXPECT_NEAR(title.offset(start + period - 1e-9), -(title.textWidth() + gap), 1e-6);
    // The shift falls from the full text plus gap to 0 here. The picture stays the same because
    // the copy stood exactly where the first text now is.
    EXPECT_EQ(title.offset(start + period), 0);
    // Every cycle repeats the first.
    for (const double t : {0.5, 3.0, 7.25})
        EXPECT_NEAR(title.offset(start + 3 * period + t), title.offset(start + t), 1e-6) << t;
}

TEST_F(MarqueeTest, BeforeItsStartTheTextRests)
{
    setLongText();
    EXPECT_EQ(title.offset(title.start() - 1), 0);
}

TEST_F(MarqueeTest, ANewTitleStartsAgainAtRest)
{
    setLongText();
    now += 7;
    // After 7 seconds the text has moved for 4.5, a shift of -126. The text is wider than 200, so
    // a loop lasts over 11 seconds and this is still the first one.
    ASSERT_LT(title.offset(now), 0);
    title.setText(QString(70, QChar(0x2588)));
    EXPECT_EQ(title.start(), now);
    EXPECT_EQ(title.offset(now), 0);
    EXPECT_EQ(title.offset(now + 2), 0);

    // The same text again changes nothing.
    const double started = title.start();
    now += 4;
    title.setText(QString(70, QChar(0x2588)));
    EXPECT_EQ(title.start(), started);
}

TEST_F(MarqueeTest, ResizingKeepsThePhase)
{
    setLongText();
    now += 6;
    // 3.5 seconds of motion give -98, a shift that isn't 0, so a restart on resize would show.
    const double shift = title.offset(now);
    title.resize(150, 52);
    EXPECT_EQ(title.offset(now), shift);
}

TEST_F(MarqueeTest, AnimatesOnlyWhileTheTextMoves)
{
    setLongText();
    title.show();
    title.refresh();
    // At rest: one wake-up for the end of the rest, no frame timer.
    EXPECT_FALSE(title.isAnimating());
    EXPECT_TRUE(title.isWaitingForRestEnd());

    // Past the rest of 2.5 seconds, so the frame timer takes over from the single wake-up.
    now += 3;
    title.refresh();
    EXPECT_TRUE(title.isAnimating());
    EXPECT_FALSE(title.isWaitingForRestEnd());

    // Back at rest in the next cycle.
    now = title.start() + cycle() + 0.1;
    title.refresh();
    EXPECT_FALSE(title.isAnimating());
    EXPECT_TRUE(title.isWaitingForRestEnd());

    // Wide enough: still, and nothing runs.
    title.resize(static_cast<int>(std::ceil(title.textWidth())) + 10, 52);
    // There is no refresh() after the resize: the change of size must stop the timers by itself.
    EXPECT_FALSE(title.isAnimating());
    EXPECT_FALSE(title.isWaitingForRestEnd());

    // Narrow again, so the text would scroll and only hiding can be what stops it.
    title.resize(200, 52);
    title.hide();
    EXPECT_FALSE(title.isAnimating());
    EXPECT_FALSE(title.isWaitingForRestEnd());
}

TEST_F(MarqueeTest, AtRestTheLeftEdgeIsSharpAndTheRightEdgeFades)
{
    setLongText();
    const QImage image = renderOf(title);
    // Half of the height of 52, a row that runs through the blocks.
    const int y = 26;
    EXPECT_GT(image.pixelColor(0, y).alpha(), 200);
    EXPECT_GT(image.pixelColor(150, y).alpha(), 200);
    EXPECT_LT(image.pixelColor(199, y).alpha(), 20);
    // Eight pixels from the right edge the fade is about halfway, hence the wide range around half
    // opacity.
    const int middle = image.pixelColor(192, y).alpha();
    EXPECT_GT(middle, 60);
    EXPECT_LT(middle, 180);
}

TEST_F(MarqueeTest, WhileMovingBothEdgesFade)
{
    setLongText();
    now += restSeconds + 1; // shifted 28 left: the text still covers the whole view
    const QImage image = renderOf(title);
    const int y = 26;
    EXPECT_LT(image.pixelColor(0, y).alpha(), 20);
    const int middle = image.pixelColor(8, y).alpha();
    EXPECT_GT(middle, 60);
    EXPECT_LT(middle, 180);
    EXPECT_GT(image.pixelColor(100, y).alpha(), 200);
    EXPECT_LT(image.pixelColor(199, y).alpha(), 20);
}

TEST_F(MarqueeTest, TextThatFitsHasNoFades)
{
    title.setText(QString(10, QChar(0x2588)));
    title.resize(static_cast<int>(std::ceil(title.textWidth())), 52);
    const QImage image = renderOf(title);
    // One column in from the last, which the rounded-up width may leave only partly covered.
    EXPECT_GT(image.pixelColor(title.width() - 2, 26).alpha(), 200);
}
