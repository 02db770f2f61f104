/*
 * Checks the colours Palette derives from a QPalette: the window background, the label tones at
 * their opacities, and the contrast ratios between them. Value tests feed in two hand-made
 * palettes, while readability tests ask Palette::applicationPalette for the light and dark ones.
 * The two parameterised suites are tables of function pointers, and their test bodies run each
 * entry against both appearances. One test goes further and renders a PlayerView, to see its tint
 * change along with the application palette.
 */
#include "palette.h"
#include "playerview.h"

#include "layout.h"

#include "viewtestsupport.h"

namespace {

// Setting a role without a colour group sets it for the active, inactive and disabled groups
// alike, so the results don't depend on a widget's state.
QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(239, 239, 239));
    palette.setColor(QPalette::WindowText, Qt::black);
    return palette;
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

// Restores the application palette when a test changed it.
struct ApplicationPalette {
    // Read when the object is built, so an instance has to exist before the test's first
    // setPalette call.
    QPalette saved = QApplication::palette();
    ~ApplicationPalette() { QApplication::setPalette(saved); }
};

} // namespace

// The window colour is 239, about 0.937, yet 0.975 is expected: the background is a colour of its
// own and not a copy of the Window role. The 0.002 tolerance is just over half an 8-bit step
// (1/255 is about 0.0039), so a value rounded to eight bits still passes.
TEST(Palette, BackgroundIsLightWarmGreyOnALightPalette)
{
    const QColor background = Palette::background(lightPalette());
    EXPECT_FALSE(Palette::isDark(lightPalette()));
    EXPECT_NEAR(background.redF(), 0.975, 0.002);
    EXPECT_NEAR(background.greenF(), 0.975, 0.002);
    EXPECT_NEAR(background.blueF(), 0.97, 0.002);
    EXPECT_EQ(background.alphaF(), 1.0);
}

TEST(Palette, BackgroundIsNearBlackOnADarkPalette)
{
    const QColor background = Palette::background(darkPalette());
    EXPECT_TRUE(Palette::isDark(darkPalette()));
    EXPECT_NEAR(background.redF(), 0.055, 0.002);
    EXPECT_NEAR(background.greenF(), 0.055, 0.002);
    EXPECT_NEAR(background.blueF(), 0.06, 0.002);
    EXPECT_EQ(background.alphaF(), 1.0);
}

// One row of the tone table. The color member is a plain function pointer, so a Palette function
// listed there must take a palette and nothing else.
struct Tone {
    const char* name;
    QColor (*color)(const QPalette&);
    double opacity;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Tone.
// Without it a failing case would print the raw bytes of the struct.
void PrintTo(const Tone& tone, std::ostream* out)
{
    *out << tone.name;
}

class PaletteTones : public ::testing::TestWithParam<Tone> {};

TEST_P(PaletteTones, AreTheLabelColourAtTheirOpacityInBothAppearances)
{
    const Tone tone = GetParam();
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        const QColor color = tone.color(palette);
        const QColor label = palette.color(QPalette::WindowText);
        // The mask drops the alpha byte, so this compares red, green and blue alone; the opacity
        // gets its own check.
        EXPECT_EQ(color.rgb() & 0xffffff, label.rgb() & 0xffffff) << tone.name;
        EXPECT_NEAR(color.alphaF(), tone.opacity, 0.002) << tone.name;
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, PaletteTones,
                         ::testing::Values(Tone{"text", Palette::text, 0.88},
                                           Tone{"secondary", Palette::secondary, 0.6},
                                           Tone{"waveUnplayed", Palette::waveUnplayed, 0.16},
                                           Tone{"wavePlayed", Palette::wavePlayed, 0.7},
                                           Tone{"hover", Palette::hover, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0.5 times 0.2 gives 0.1; a function that replaced the alpha would give 0.2 and fail.
TEST(Palette, OpacityMultipliesTheColoursOwnAlpha)
{
    const QColor half = QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f);
    EXPECT_NEAR(Palette::withOpacity(half, 0.2).alphaF(), 0.1, 0.002);
}

TEST(Palette, PlayerViewTintFollowsAThemeSwitchAtOnce)
{
    // Declared first and so destroyed last: the old palette comes back after the view and model
    // are gone, even when a check fails.
    ApplicationPalette restore;
    QApplication::setPalette(lightPalette());
    PlayerModel model;
    PlayerView view(&model);
    view.resize(400, 122);

    // Renders afresh on each call. The point is halfway across and four pixels above the bottom
    // edge of the 122 pixel high view.
    auto tintAt = [&] { return renderOf(view).pixelColor(200, 118); };
    QColor tint = tintAt();
    EXPECT_TRUE(alphaNear(tint.alpha(), Layout::backgroundTint));
    EXPECT_NEAR(tint.redF(), 0.975, 0.01);

    QApplication::setPalette(darkPalette());
    // Widgets hear of the new application palette in the next turn of the event loop.
    QCoreApplication::processEvents();
    tint = tintAt();
    EXPECT_TRUE(alphaNear(tint.alpha(), Layout::backgroundTint));
    EXPECT_NEAR(tint.redF(), 0.055, 0.02);
    EXPECT_NEAR(tint.blueF(), 0.06, 0.02);
}

// WCAG AA on the window's own background, in both of the player's palettes: text 4.5:1, icons
// and outlines 3:1.
struct Contrast {
    // Labels the case in the test name and in failure messages.
    const char* name;
    QColor (*color)(const QPalette&);
    // The lowest ratio that passes; ratios run from 1, for equal colours, to 21, for black on
    // white.
    double least;
};

void PrintTo(const Contrast& contrast, std::ostream* out)
{
    *out << contrast.name;
}

class PaletteContrast : public ::testing::TestWithParam<Contrast> {};

TEST_P(PaletteContrast, MeetsItsLeastAgainstTheBackgroundInBothPalettes)
{
    const Contrast c = GetParam();
    for (const bool dark : {false, true}) {
        const QPalette palette = Palette::applicationPalette(dark);
        // The colour goes first and the background second. Tones such as secondary are
        // translucent, and contrastRatio blends its first colour over the second before measuring.
        EXPECT_GE(Palette::contrastRatio(c.color(palette), Palette::background(palette)), c.least)
            << c.name << (dark ? " dark" : " light");
    }
}

INSTANTIATE_TEST_SUITE_P(AA, PaletteContrast,
                         ::testing::Values(Contrast{"text", Palette::text, 4.5},
                                           Contrast{"secondaryText", Palette::secondary, 4.5},
                                           Contrast{"playedBars", Palette::wavePlayed, 3},
                                           Contrast{"loopEdges", Palette::loopEdge, 3},
                                           Contrast{"focusRing", Palette::focusRing, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Palette, TheSelectedRowAndToolTipsKeepTheirTextsReadable)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette palette = Palette::applicationPalette(dark);
        // Flattened over the background first, because the texts lie on the band: their contrast
        // has to be measured against the colour that results.
        const QColor band =
            Palette::blended(Palette::selection(palette), Palette::background(palette));
        EXPECT_GE(Palette::contrastRatio(Palette::label(palette), band), 4.5);
        EXPECT_GE(Palette::contrastRatio(Palette::secondary(palette), band), 4.5);
        // The band itself shows.
        EXPECT_GE(Palette::contrastRatio(band, Palette::background(palette)), 1.15);

        const QPalette tips = Palette::toolTipPalette(palette);
        // Compared exactly, so tool tips share the window's background and the text ratio below is
        // taken against that same colour.
        EXPECT_EQ(tips.color(QPalette::ToolTipBase), Palette::background(palette));
        EXPECT_GE(Palette::contrastRatio(tips.color(QPalette::ToolTipText),
                                         tips.color(QPalette::ToolTipBase)),
                  4.5);
    }
}

// The region is a fill and not text, so it only has to stand out: 1.15 is the same floor the
// selected row's band has to reach.
TEST(Palette, TheLoopRegionShowsInBothPalettes)
{
    for (const bool dark : {false, true}) {
        const QPalette palette = Palette::applicationPalette(dark);
        EXPECT_GE(
            Palette::contrastRatio(Palette::loopRegion(palette), Palette::background(palette)),
            1.15)
            << (dark ? "dark" : "light");
    }
}

TEST(Palette, ContrastRatiosAreWcags)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance: 1.05 / 0.05 is 21 for
    // black on white, and equal colours give 1.
    EXPECT_NEAR(Palette::contrastRatio(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(Palette::contrastRatio(Qt::white, Qt::white), 1, 1e-9);
    // #767676 on white is the classic 4.54:1.
    EXPECT_NEAR(Palette::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    // Black at alpha 127 on white blends to #808080: 3.95:1.
    EXPECT_NEAR(Palette::contrastRatio(QColor(0, 0, 0, 127), Qt::white), 3.95, 0.01);
}
