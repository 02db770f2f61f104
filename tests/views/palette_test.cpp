/*
 * Checks how colours follow from a QPalette: the background depends on whether the palette is
 * dark, and the tones are its label colour at fixed opacities. Most tests hand a palette straight
 * to the colour functions. The last one switches the application's palette and reads the colour
 * that the player view really paints.
 */
#include "palette.h"
#include "playerview.h"

#include "layout.h"

#include "viewtestsupport.h"

namespace {

// Sets just the window and label roles; the others keep the default palette's values.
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
    // Taken when the object is made, so it must be declared before the test sets a palette. The
    // destructor also runs when an assertion leaves the test early.
    QPalette saved = QApplication::palette();
    ~ApplicationPalette() { QApplication::setPalette(saved); }
};

} // namespace

TEST(Palette, BackgroundIsLightWarmGreyOnALightPalette)
{
    const QColor background = Palette::background(lightPalette());
    EXPECT_FALSE(Palette::isDark(lightPalette()));
    // 0.002 is just over half a step of an 8-bit channel (1/510), so rounding to 8 bits still
    // passes.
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

struct Tone {
    const char* name;
    QColor (*color)(const QPalette&);
    double opacity;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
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
        // The mask keeps red, green and blue, as opacity is compared on its own below.
        EXPECT_EQ(color.rgb() & 0xffffff, label.rgb() & 0xffffff) << tone.name;
        EXPECT_NEAR(color.alphaF(), tone.opacity, 0.002) << tone.name;
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(All, PaletteTones,
                         ::testing::Values(Tone{"text", Palette::text, 0.88},
                                           Tone{"secondary", Palette::secondary, 0.38},
                                           Tone{"waveUnplayed", Palette::waveUnplayed, 0.16},
                                           Tone{"wavePlayed", Palette::wavePlayed, 0.7},
                                           Tone{"hover", Palette::hover, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Palette, OpacityMultipliesTheColoursOwnAlpha)
{
    const QColor half = QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f);
    // 0.5 times 0.2 gives 0.1; replacing the alpha instead would give 0.2.
    EXPECT_NEAR(Palette::withOpacity(half, 0.2).alphaF(), 0.1, 0.002);
}

TEST(Palette, PlayerViewTintFollowsAThemeSwitchAtOnce)
{
    // Declared first, so the old palette returns after the view and the model are gone.
    ApplicationPalette restore;
    QApplication::setPalette(lightPalette());
    PlayerModel model;
    PlayerView view(&model);
    view.resize(400, 122);

    // Renders anew on each call, so the same point can be compared before and after the switch.
    auto tintAt = [&] { return renderOf(view).pixelColor(200, 118); };
    QColor tint = tintAt();
    EXPECT_TRUE(alphaNear(tint.alpha(), Layout::backgroundTint));
    EXPECT_NEAR(tint.redF(), 0.975, 0.01);

    QApplication::setPalette(darkPalette());
    // Widgets hear of the new application palette in the next turn of the event loop.
    QCoreApplication::processEvents();
    tint = tintAt();
    EXPECT_TRUE(alphaNear(tint.alpha(), Layout::backgroundTint));
    // The tolerance is wider than for the bare colour, since this value was painted translucently
    // and read back from an image.
    EXPECT_NEAR(tint.redF(), 0.055, 0.02);
    EXPECT_NEAR(tint.blueF(), 0.06, 0.02);
}
