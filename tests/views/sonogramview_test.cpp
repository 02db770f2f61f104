/*
 * Checks the spectrogram that WaveformView draws, from the picture itself to the hover bubble,
 * context menu and accessible description. A generated file with a low and then a high tone gives
 * each half of the view a known bright row, which the tests find by scanning pixels and compare
 * with the row Sonogram's frequency scale predicts. The model computes the spectrogram after the
 * file has opened, so load() has to finish before pixels or frequencies are read. The last two
 * tests check the column count and the colour table without a view.
 */
#include "accessibility.h"
#include "colourmap.h"
#include "sonogramimage.h"
#include "waveformview.h"

#include "viewtestsupport.h"

#include <QAccessible>
#include <QMenu>
#include <QTimer>

#include <sndfile.h>

#include <cmath>
#include <numbers>

namespace {

// Expected columns and rows are computed from these two. With six seconds of sound across 400
// pixels, the step at three seconds falls on x 200.
constexpr int viewWidth = 400;
constexpr int viewHeight = 128;

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    return palette;
}

// Six seconds: 1 kHz, then 4 kHz.
QString toneStep()
{
    // Counts the calls, so each one writes to a folder of its own and no test meets a file of
    // another.
    static int files = 0;
    const QString path =
        QDir(TestEnvironment::makeFolder(QStringLiteral("spectrogram-view-%1").arg(++files)))
            .filePath("step.wav");
    ToneSpec spec;
    spec.seconds = 6;
    spec.channels = 1;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The frequency changes at frame 132300. Both tones have run whole cycles by then, 3000 and
    // 12000, so the wave passes through zero there and the step adds no click. The 44100 has to
    // match the rate the file is written with.
    EXPECT_TRUE(writeTone(path, spec, [](int64_t frame, int) {
        const double f = frame < 3 * 44100 ? 1000 : 4000;
        return 0.5 * std::sin(2 * std::numbers::pi * f * double(frame) / 44100);
    }));
    return path;
}

// The plain sum of the channels, from 0 to 765, without weighting for the eye.
int brightness(QRgb colour)
{
    return qRed(colour) + qGreen(colour) + qBlue(colour);
}

// The row of the brightest pixel of column x.
int brightestRow(const QImage& image, int x, int height)
{
    // Only a brighter pixel replaces the best one, so among equals the topmost row wins.
    int best = 0;
    for (int y = 1; y < height; ++y) {
        if (brightness(image.pixel(x, y)) > brightness(image.pixel(x, best)))
            best = y;
    }
    return best;
}

// Where frequency lies in a picture this high: the middle of its pixel row.
double rowOf(const Sonogram& s, double frequency, int height)
{
    // Rows count from the top while the fraction grows upwards, hence 1 - fraction. The 0.5 turns
    // a position into a pixel index, as row k has its middle at k + 0.5: a fraction of 0.5 in 128
    // rows gives 63.5.
    return height * (1 - s.fractionOf(frequency)) - 0.5;
}

class SonogramViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(viewWidth, viewHeight);
        view.setPalette(darkPalette());
        model.setShowSpectrogram(true);
    }

    // Waits for the complete spectrogram, as a partial one would leave columns unfilled. A failed
    // assertion here leaves only this helper, and the test body goes on.
    void load()
    {
        openPaused(model, toneStep());
        ASSERT_TRUE(waitFor([&] { return model.spectrogram().isComplete(); }));
    }

    void hoverAt(double x, double y)
    {
        sendMouse(&view, QEvent::MouseMove, QPointF(x, y), Qt::NoButton, Qt::NoButton);
    }

    // Must stay before the view, which points to it and so has to be destroyed first.
    PlayerModel model;
    WaveformView view{&model};
};

} // namespace

TEST_F(SonogramViewTest, AToneStepFromOneToFourKilohertzStepsUpByItsShareOfTheHeight)
{
    load();
    const Sonogram& s = model.spectrogram();
    // The scale is logarithmic, so two octaves take the same share wherever they lie. Over 20 Hz
    // to 20 kHz that is log 4 / log 1000, about 0.2, or some 26 of 128 rows.
    const double share = std::log(4) / std::log(s.topFrequency / Sonogram::lowestFrequency);
    // As the view draws it at scale 1, and a picture of it for scale 2.
    struct Drawn {
        QImage image;
        int width;
        int height;
    };
    const Drawn drawn[] = {
        {renderOf(view), viewWidth, viewHeight},
        {SonogramImage::make(s, QSize(2 * viewWidth, 2 * viewHeight), true), 2 * viewWidth,
         2 * viewHeight},
    };
    for (const Drawn& d : drawn) {
        ASSERT_FALSE(d.image.isNull());
        double low = 0, high = 0;
        // For a width of 400 this is 120 columns: 40 to 159 in the low tone and 240 to 359 in the
        // high one.
        const int samples = d.width * 3 / 10;
        for (int k = 0; k < samples; ++k) {
            // Clear of the start, the step and the end.
            const int before = d.width / 10 + k;
            const int after = d.width * 6 / 10 + k;
            const int lowRow = brightestRow(d.image, before, d.height);
            const int highRow = brightestRow(d.image, after, d.height);
            ASSERT_NEAR(lowRow, rowOf(s, 1000, d.height), 2) << "x " << before;
            ASSERT_NEAR(highRow, rowOf(s, 4000, d.height), 2) << "x " << after;
            low += lowRow;
            high += highRow;
        }
        // Rows grow downwards, so the lower tone has the larger row and the difference is
        // positive. The mean over all columns evens out single rows that are off by one.
        EXPECT_NEAR((low - high) / samples, share * d.height, 2) << d.height;
    }
}

TEST_F(SonogramViewTest, TheBubbleTellsTheFrequencyUnderThePointerBesideTheTime)
{
    load();
    const Sonogram& s = model.spectrogram();
    const double y = viewHeight * (1 - s.fractionOf(4000));
    hoverAt(viewWidth / 2.0, y);
    EXPECT_EQ(view.bubbleText(), QStringLiteral("0:03 \u00B7 4.0 kHz"));
    // The y here is the lower edge, one past the last row, and must still give the lowest
    // frequency.
    hoverAt(viewWidth / 2.0, viewHeight);
    EXPECT_EQ(view.bubbleText(), QStringLiteral("0:03 \u00B7 20 Hz"));
    hoverAt(viewWidth / 2.0, 0);
    EXPECT_EQ(view.bubbleText(), QStringLiteral("0:03 \u00B7 20.0 kHz"));
    // The bubble drops the frequency at once, with no further mouse move.
    model.setShowSpectrogram(false);
    EXPECT_EQ(view.bubbleText(), QStringLiteral("0:03"));
}

TEST_F(SonogramViewTest, ThePlayheadShowsAndTheLoopRegionStandsOut)
{
    load();
    const QImage plain = renderOf(view);
    // The region runs from x 100 to x 300. The probes at 50 and 350 lie outside it, the one at 150
    // inside, and each is read on the bright row of the tone that sounds there.
    model.seekFraction(0.25);
    model.markRegionStart();
    model.seekFraction(0.75);
    model.markRegionEnd();
    model.seekFraction(0.5);
    const QImage marked = renderOf(view);
    const int y = static_cast<int>(rowOf(model.spectrogram(), 1000, viewHeight));
    // Outside the region the picture is dimmed; inside it is as it was.
    EXPECT_LT(brightness(marked.pixel(50, y)), brightness(plain.pixel(50, y)) - 60);
    const int high = static_cast<int>(rowOf(model.spectrogram(), 4000, viewHeight));
    EXPECT_LT(brightness(marked.pixel(350, high)), brightness(plain.pixel(350, high)) - 60);
    EXPECT_EQ(marked.pixel(150, y), plain.pixel(150, y));
    // The playhead is a line in the text colour.
    const QColor line = marked.pixelColor(viewWidth / 2, viewHeight / 3);
    // Row 42 lies between the two tones, at about rows 55 and 29, so a light pixel here comes from
    // the playhead and not from the sound.
    EXPECT_GT(line.lightness(), 200);
    EXPECT_NE(marked.pixel(viewWidth / 2, viewHeight / 3),
              plain.pixel(viewWidth / 2, viewHeight / 3));
}

TEST_F(SonogramViewTest, TheContextMenuSwitchesBetweenTheViews)
{
    load();
    QStringList offered;
    for (const bool shown : {true, false}) {
        ASSERT_EQ(model.showSpectrogram(), shown);
        // Runs while the menu is open: sendEvent returns only after the menu has closed, so the
        // click has to be queued before the event is sent.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_TRUE(menu);
            ASSERT_EQ(menu->actions().size(), 1);
            offered.append(menu->actions().first()->text());
            menu->actions().first()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                view.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&view, &event);
        EXPECT_EQ(model.showSpectrogram(), !shown);
    }
    // The entry names the view it switches to, not the one that shows.
    EXPECT_EQ(offered, (QStringList{"show waveform", "show spectrogram"}));
}

TEST(SpectrogramAccessibility, AScreenReaderHearsWhichViewShows)
{
    // Before the view: an interface made earlier would be Qt's plain one.
    Accessibility::install();
    PlayerModel model;
    WaveformView view(&model);
    model.setShowSpectrogram(true);
    openPaused(model, toneStep());
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->text(QAccessible::Description), QStringLiteral("spectrogram"));
    model.seekFraction(0);
    model.markRegionStart();
    model.seekFraction(0.5);
    model.markRegionEnd();
    // Half of the six seconds gives 0:03. The same interface is asked again after each change, so
    // the description must follow the model.
    EXPECT_EQ(slider->text(QAccessible::Description),
              QStringLiteral("spectrogram, loop 0:00 \u2013 0:03"));
    model.clearRegion();
    model.setShowSpectrogram(false);
    EXPECT_TRUE(slider->text(QAccessible::Description).isEmpty());
}

// Rounds width times scale up to a multiple of 256: 520 becomes 768, and 520 at scale 2 is 1040
// and becomes 1280. An exact multiple stays, zero still gives one step, and large sizes stop at
// Sonogram::maxColumns.
TEST(SpectrogramColumns, OnePerDevicePixelInStepsOf256)
{
    EXPECT_EQ(WaveformView::spectrogramColumns(520, 1), 768);
    EXPECT_EQ(WaveformView::spectrogramColumns(520, 2), 1280);
    EXPECT_EQ(WaveformView::spectrogramColumns(512, 1), 512);
    EXPECT_EQ(WaveformView::spectrogramColumns(0, 1), 256);
    EXPECT_EQ(WaveformView::spectrogramColumns(9000, 2), Sonogram::maxColumns);
}

TEST(ColourMap, RunsFromTheBackgroundsToneToContrastInBothPalettes)
{
    // Dark: silence near black, the loudest pale; light: the other way round.
    EXPECT_LT(brightness(ColourMap::colour(0, true)), 30);
    EXPECT_GT(brightness(ColourMap::colour(255, true)), 600);
    // The quietest colour of the light map is the loudest of the dark one.
    EXPECT_EQ(ColourMap::colour(0, false), ColourMap::colour(255, true));
    // Sequential: each step no darker than the one before.
    for (int level = 1; level < 256; ++level)
        EXPECT_GE(qGray(ColourMap::colour(level, true)), qGray(ColourMap::colour(level - 1, true)))
            << level;
}
