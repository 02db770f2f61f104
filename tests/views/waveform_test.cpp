#include "accessibility.h"
#include "openandwait.h"
#include "palette.h"
#include "waveformview.h"

#include "formattime.h"
#include "modelprobe.h"
#include "peaks.h"

#include "viewtestsupport.h"

#include <QAccessible>
#include <QPaintEvent>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>

namespace {

constexpr int viewWidth = 300;
constexpr int viewHeight = 56;

class WaveformTest : public ::testing::Test {
protected:
    void SetUp() override { view.resize(viewWidth, viewHeight); }

    void load() { openPaused(model, makeTone(QStringLiteral("wave.wav"))); }

    // The alpha of bar i at its vertical centre.
    static int barAlpha(const QImage& image, int i)
    {
        return image.pixelColor(3 * i + 1, viewHeight / 2).alpha();
    }

    void hoverAt(double x)
    {
        sendMouse(&view, QEvent::MouseMove, QPointF(x, 20), Qt::NoButton, Qt::NoButton);
    }

    PlayerModel model;
    WaveformView view{&model};
};

// Records the rectangles the view is asked to paint.
class PaintRecorder : public QObject {
public:
    QList<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

} // namespace

TEST(WaveformBars, CountIsAThirdOfTheWidthButAtLeastOne)
{
    const std::pair<double, int> cases[] = {{0, 1},   {1, 1}, {2.9, 1},  {3, 1},
                                            {5.9, 1}, {6, 2}, {100, 33}, {4800, 1600}};
    for (const auto& [width, bars] : cases)
        EXPECT_EQ(WaveformView::barCount(width), bars) << width;
}

TEST(WaveformBars, PlayedWhenTheLeftEdgeLiesLeftOfThePosition)
{
    EXPECT_EQ(WaveformView::playedBarCount(300, 0), 0);
    EXPECT_EQ(WaveformView::playedBarCount(300, 1), 100);
    // Position 3: bar 0 (left edge 0) is played, bar 1 (left edge 3) is not.
    EXPECT_EQ(WaveformView::playedBarCount(300, 0.01), 1);
    EXPECT_EQ(WaveformView::playedBarCount(300, 0.0101), 2);
    EXPECT_EQ(WaveformView::playedBarCount(2, 1), 1);
    EXPECT_EQ(WaveformView::playedBarCount(2, 0), 0);
}

TEST(WaveformBars, EachPeakFallsIntoExactlyOneBarWhenThereAreMorePeaks)
{
    QList<float> peaks(12, 0.1f);
    peaks[5] = 0.9f;
    // 12 peaks over 4 bars: 3 each; peak 5 belongs to bar 1 only.
    EXPECT_FLOAT_EQ(WaveformView::barValue(peaks, 0, 4), 0.1f);
    EXPECT_FLOAT_EQ(WaveformView::barValue(peaks, 1, 4), 0.9f);
    EXPECT_FLOAT_EQ(WaveformView::barValue(peaks, 2, 4), 0.1f);
}

TEST(WaveformBars, APeakRepeatsOverSeveralBarsWhenThereAreFewerPeaks)
{
    const QList<float> peaks{0.2f, 0.8f};
    EXPECT_FLOAT_EQ(WaveformView::barValue(peaks, 0, 4), 0.2f);
    EXPECT_FLOAT_EQ(WaveformView::barValue(peaks, 1, 4), 0.2f);
    EXPECT_FLOAT_EQ(WaveformView::barValue(peaks, 2, 4), 0.8f);
    EXPECT_FLOAT_EQ(WaveformView::barValue(peaks, 3, 4), 0.8f);
    EXPECT_FLOAT_EQ(WaveformView::barValue({}, 0, 4), 0.0f);
}

namespace {

struct ProgressCase {
    const char* name;
    double fraction;
};

void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaveformProgress : public WaveformTest, public ::testing::WithParamInterface<ProgressCase> {};

} // namespace

// A bar is played once its left edge lies left of the position; the gaps stay clear.
TEST_P(WaveformProgress, BarsLeftOfThePositionArePlayedAndTheRestAreNot)
{
    load();
    model.seekFraction(GetParam().fraction);
    ASSERT_NEAR(model.progress(), GetParam().fraction, 1e-6);
    const double position = GetParam().fraction * viewWidth;
    const QImage image = renderOf(view);
    for (int i = 0; i < WaveformView::barCount(viewWidth); ++i) {
        const bool played = 3 * i < position;
        ASSERT_TRUE(alphaNear(barAlpha(image, i), played ? 0.7 : 0.16))
            << "bar " << i << (played ? " should be played" : " should be unplayed");
    }
    EXPECT_EQ(image.pixelColor(2, viewHeight / 2).alpha(), 0);
}

// In the middle the position (151.5 of 300) lies inside a bar: that bar is played.
INSTANTIATE_TEST_SUITE_P(Waveform, WaveformProgress,
                         ::testing::Values(ProgressCase{"Start", 0}, ProgressCase{"Middle", 0.505},
                                           ProgressCase{"End", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaveformTest, BarsFollowThePeaksAndAreCentred)
{
    load();
    const QImage image = renderOf(view);
    // A steady tone: full-height bars from top to bottom.
    EXPECT_GT(image.pixelColor(1, 1).alpha(), 0);
    EXPECT_GT(image.pixelColor(1, viewHeight - 2).alpha(), 0);
}

TEST_F(WaveformTest, WithoutPeaksBarsAreThinLinesAcrossTheMiddle)
{
    const QImage image = renderOf(view);
    EXPECT_GT(image.pixelColor(1, viewHeight / 2).alpha(), 0);
    EXPECT_EQ(image.pixelColor(1, viewHeight / 2 - 3).alpha(), 0);
    EXPECT_EQ(image.pixelColor(1, viewHeight / 2 + 3).alpha(), 0);
}

TEST_F(WaveformTest, PartialPeaksDrawTheKnownStretchesAndTheThinLineElsewhere)
{
    // A steady tone long enough to be read in parts, each part delivered as it is known.
    const QString path = makeTone(QStringLiteral("long.wav"), 25);
    PlayerModelProbe::peakLoader(model).setReportInterval(std::chrono::milliseconds(0));
    QList<std::pair<QList<float>, QImage>> drawn;
    QObject::connect(&model, &PlayerModel::peaksChanged, [&](const QList<float>& peaks) {
        if (peaks.contains(unknownPeak))
            drawn.append({peaks, renderOf(view)});
    });
    openPaused(model, path);
    ASSERT_TRUE(waitFor([&] { return !model.peaks().contains(unknownPeak); }));
    ASSERT_FALSE(drawn.isEmpty());
    const int n = WaveformView::barCount(viewWidth);
    int tall = 0;
    int thin = 0;
    for (const auto& [peaks, image] : drawn) {
        for (int i = 0; i < n; ++i) {
            const auto from = peaks.cbegin() + i * peaks.size() / n;
            const auto to = peaks.cbegin() + (i + 1) * peaks.size() / n;
            const bool known = std::none_of(from, to, [](float p) { return p == unknownPeak; });
            const bool unknown = std::all_of(from, to, [](float p) { return p == unknownPeak; });
            // Known bars of the steady tone reach the top; unknown ones are the thin line.
            if (known) {
                ++tall;
                ASSERT_GT(image.pixelColor(3 * i + 1, 2).alpha(), 0) << "bar " << i;
            } else if (unknown) {
                ++thin;
                ASSERT_GT(image.pixelColor(3 * i + 1, viewHeight / 2).alpha(), 0) << "bar " << i;
                ASSERT_EQ(image.pixelColor(3 * i + 1, viewHeight / 2 - 3).alpha(), 0)
                    << "bar " << i;
            }
        }
    }
    EXPECT_GT(tall, 0);
    EXPECT_GT(thin, 0);
}

TEST_F(WaveformTest, NarrowerThanOneBarPitchStillDrawsOneBar)
{
    load();
    model.seekFraction(1);
    view.resize(2, viewHeight);
    const QImage image = renderOf(view);
    EXPECT_TRUE(alphaNear(image.pixelColor(0, viewHeight / 2).alpha(), 0.7));
    EXPECT_TRUE(alphaNear(image.pixelColor(1, viewHeight / 2).alpha(), 0.7));
}

TEST_F(WaveformTest, HoverShowsALineAndTheTimeBubbleBesideIt)
{
    load();
    hoverAt(100);
    ASSERT_TRUE(view.hoverX().has_value());
    EXPECT_EQ(*view.hoverX(), 100);
    EXPECT_EQ(view.bubbleRect().topLeft(), QPointF(104, 0));
    const QImage image = renderOf(view);
    // Below the bubble, in the gap after bar 33 (x 99 ... 101 is bar 33, 101 a gap column).
    const QColor line = image.pixelColor(100, viewHeight - 1);
    EXPECT_GT(line.alpha(), 0);
}

TEST_F(WaveformTest, BubbleStopsFortyFromTheRightEdgeWhileTheLineFollows)
{
    load();
    for (const double x : {270.0, 285.0, 299.0}) {
        hoverAt(x);
        EXPECT_EQ(*view.hoverX(), x);
        EXPECT_EQ(view.bubbleRect().left(), viewWidth - 40.0) << x;
    }
    hoverAt(250);
    EXPECT_EQ(view.bubbleRect().left(), 254.0);
}

TEST_F(WaveformTest, BubbleTextIsTheTimeUnderThePointer)
{
    openPaused(model, makeTone(QStringLiteral("long.wav"), 120));
    hoverAt(150); // half of 2:00
    EXPECT_TRUE(view.bubbleRect().width() > 0);
    // The bubble reads 1:00: its width is that of "1:00" plus the padding.
    QFont font = view.font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    EXPECT_NEAR(view.bubbleRect().width(),
                QFontMetricsF(font).horizontalAdvance(QStringLiteral("1:00")) + 10, 0.01);
}

TEST_F(WaveformTest, HoverWithoutADurationShowsNoBubble)
{
    hoverAt(120);
    EXPECT_TRUE(view.hoverX().has_value());
    EXPECT_TRUE(view.bubbleRect().isEmpty());
}

TEST_F(WaveformTest, LeavingClearsTheHover)
{
    hoverAt(120);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.hoverX().has_value());
}

TEST_F(WaveformTest, PressAtTheLeftEdgeSeeksToTheStart)
{
    load();
    model.seekFraction(0.5);
    ASSERT_GT(model.current(), 0);
    sendMouse(&view, QEvent::MouseButtonPress, QPointF(0, 20), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(model.current(), 0);
    EXPECT_EQ(*view.hoverX(), 0);
}

TEST_F(WaveformTest, DragPastTheRightEdgeSeeksToTheEnd)
{
    load();
    sendMouse(&view, QEvent::MouseButtonPress, QPointF(150, 20), Qt::LeftButton, Qt::LeftButton);
    EXPECT_NEAR(model.progress(), 0.5, 0.001);
    sendMouse(&view, QEvent::MouseMove, QPointF(viewWidth + 60, 20), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(model.current(), model.duration());
    // The hover line stays at the edge.
    EXPECT_EQ(*view.hoverX(), viewWidth);
    sendMouse(&view, QEvent::MouseButtonRelease, QPointF(viewWidth + 60, 20), Qt::LeftButton,
              Qt::NoButton);
    EXPECT_EQ(model.current(), model.duration());
}

TEST_F(WaveformTest, APositionChangeRepaintsOnlyTheBarsThatChangedColour)
{
    load();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    QCoreApplication::processEvents();
    recorder.rects.clear();

    // 2 s over 100 bars: bar i turns played once the position passes 0.02 i s.
    model.seek(0.101); // bars 0 … 5 played
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder.rects.size(), 1);
    EXPECT_EQ(recorder.rects[0], QRect(0, 0, 17, viewHeight));

    recorder.rects.clear();
    model.seek(0.105); // still bars 0 … 5: nothing to repaint
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.rects.isEmpty());

    model.seek(0.141); // bar 6 and 7 turn played
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder.rects.size(), 1);
    EXPECT_EQ(recorder.rects[0], QRect(18, 0, 5, viewHeight));
}

TEST_F(WaveformTest, APartialRepaintColoursItsBarsByTheirOwnPosition)
{
    load();
    model.seekFraction(0.5);
    for (const QRect region : {QRect(210, 0, 12, viewHeight), QRect(60, 0, 12, viewHeight)}) {
        QImage image(view.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        view.render(&image, region.topLeft(), QRegion(region), QWidget::DrawChildren);
        const double expected = region.left() < viewWidth / 2 ? 0.7 : 0.16;
        // render() paints the region at the target offset given, here its own place.
        EXPECT_TRUE(
            alphaNear(image.pixelColor(region.left() + 1, viewHeight / 2).alpha(), expected))
            << region.left();
    }
}

TEST_F(WaveformTest, ALongTimeBubbleStaysWholeInsideTheView)
{
    // Close to three hours: the bubble reads "2:58:…", wider than the 40 the short times need.
    ToneSpec spec;
    spec.sampleRate = 1000;
    spec.channels = 1;
    spec.seconds = 2 * 3600 + 59 * 60;
    spec.amplitude = 0.1;
    spec.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const QString path = TestEnvironment::makeFolder(QStringLiteral("long")) + "/long.flac";
    ASSERT_TRUE(writeTone(path, spec));
    openAndWait(model, QUrl::fromLocalFile(path));

    ASSERT_TRUE(model.error().isEmpty()) << model.error().toStdString();
    model.pause();
    ASSERT_GT(model.duration(), 2 * 3600);

    QFont font = view.font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    // Where the bubble's left edge should be for each pointer position: beside the line, then
    // no further right than the point where its right edge meets the view's.
    for (const double x : {20.0, 200.0, 250.0, 299.0, 300.0}) {
        hoverAt(x);
        const QString text = formatTime(x / viewWidth * model.duration());
        const QRectF bubble = view.bubbleRect();
        // The whole text with its padding: never cut, never wrapped.
        EXPECT_NEAR(bubble.width(), metrics.horizontalAdvance(text) + 10, 0.01) << x;
        EXPECT_LE(bubble.right(), viewWidth + 1e-9) << x;
        EXPECT_GE(bubble.left(), 0) << x;
        const double expected = std::min(x + 4, viewWidth - bubble.width());
        EXPECT_NEAR(bubble.left(), expected, 1e-9) << x;
    }

    // Painted as computed: the bubble's ground reaches the last column at the top.
    hoverAt(299);
    const QImage image = renderOf(view);
    EXPECT_GT(image.pixelColor(viewWidth - 2, 6).alpha(), 200);
}

TEST_F(WaveformTest, AtScaleOneAndAHalfEveryBarHasCrispEdgesAndEveryGapTheSameWidth)
{
    load();
    const double scale = 1.5;
    // Whole device pixels: a pitch of 5 and bars of 3, so gaps of 2, never 1 and 2 in turn.
    EXPECT_EQ(WaveformView::devicePitch(scale), 5);
    EXPECT_EQ(WaveformView::deviceBarWidth(scale), 3);
    // Drawn at an odd offset as well: the bar edges fall on pixels of the whole window, not
    // only of the view.
    for (const int offset : {0, 1}) {
        QImage image(QSize(std::ceil((viewWidth + offset) * scale), std::ceil(viewHeight * scale)),
                     QImage::Format_ARGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(offset, 0), QRegion(), QWidget::DrawChildren);

        // Across the middle row every pixel is either gap or bar at the bar's own opacity:
        // nothing in between, as a bar edge half-way into a pixel would be.
        const int row = image.height() / 2;
        QList<int> starts;
        bool inBar = false;
        int runStart = 0;
        for (int column = 0; column < image.width(); ++column) {
            const int alpha = image.pixelColor(column, row).alpha();
            const bool bar = alpha > 0;
            if (bar) {
                ASSERT_TRUE(alphaNear(alpha, 0.16)) << "offset " << offset << " column " << column;
            }
            if (bar && !inBar) {
                starts.append(column);
                runStart = column;
            }
            if (!bar && inBar) {
                // A bar of 2 points is 3 pixels wide at 1.5.
                EXPECT_EQ(column - runStart, 3) << "offset " << offset << " column " << column;
            }
            inBar = bar;
        }
        EXPECT_EQ(starts.size(), WaveformView::barCount(viewWidth, scale)) << "offset " << offset;
        for (qsizetype i = 1; i < starts.size(); ++i)
            EXPECT_EQ(starts[i] - starts[i - 1], 5) << "offset " << offset << " bar " << i;
    }
}

TEST_F(WaveformTest, TheLoopRegionIsShadedBehindTheBarsAndNamedToAssistiveTools)
{
    Accessibility::install();
    load();
    model.seekFraction(0.25);
    model.markRegionStart();
    model.seekFraction(0.5);
    model.markRegionEnd();
    EXPECT_EQ(view.regionRect(), QRectF(75, 0, 75, viewHeight));
    hoverAt(200);
    const QImage image = renderOf(view);
    // In the gaps between the bars: the shade inside the region only.
    for (const int x : {29, 77, 146, 152, 251})
        EXPECT_TRUE(alphaNear(image.pixelColor(x, 1).alpha(), x > 75 && x < 150 ? 0.08 : 0, 1))
            << x;
    // Its two edges are marked, whatever the shade.
    for (const int x : {75, 149})
        EXPECT_GT(image.pixelColor(x, 1).alphaF(), 0.5) << x;
    EXPECT_FALSE(view.bubbleRect().isEmpty()) << "the hover bubble still shows";
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->text(QAccessible::Description), QStringLiteral("loop 0:00 \u2013 0:01"));
    // The value in words, also as the slider's text, which Qt's AT-SPI bridge carries.
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("0:01 of 0:02"));
    ASSERT_TRUE(slider->textInterface());
    EXPECT_EQ(slider->textInterface()->text(0, -1), QStringLiteral("0:01 of 0:02"));

    model.clearRegion();
    EXPECT_TRUE(view.regionRect().isEmpty());
    EXPECT_EQ(renderOf(view).pixelColor(101, 1).alpha(), 0);
    EXPECT_TRUE(slider->text(QAccessible::Description).isEmpty());
}
