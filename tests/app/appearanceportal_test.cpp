/*
 * Checks that the appearance read over D-Bus reaches the application palette and the pixels of the
 * player's background. A fake portal owns the service name on a second bus connection, answers
 * reads of the setting and signals switches; AppearancePortal asks it after start() and then
 * follows its signals. The fixture tests render a PlayerView in this process, while the last test
 * starts the real executable on an X server and reads pixels off the screen. Where a portal takes
 * part it is registered before the start, so that the first question finds it.
 */
#include "appearanceportal.h"

#include "palette.h"
#include "playermodel.h"
#include "playerview.h"

#include "eventwait.h"
#include "xservertestsupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Scheme = AppearancePortal::ColorScheme;

// The desktop's settings portal on a connection of its own: answers the appearance's
// color-scheme and announces changes of it as the real one does.
class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Portals before version 2 have Read only, which wraps the value in a second variant.
    enum class Version { One, Two };

    // The connection's name is fixed and the service can have one owner, so a process can hold
    // only one of these at a time. With holdsAnswer a valid read stays unanswered until answer()
    // is called.
    FakeSettingsPortal(Version version, uint scheme, bool holdsAnswer = false)
        : m_version(version), m_scheme(scheme), m_holdsAnswer(holdsAnswer),
          m_bus(
              QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal")))
    {
        // The object is exported before the service name is claimed, so a client that sees the
        // name also finds the object behind it.
        m_bus.registerObject(AppearancePortal::path, this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        registered = m_bus.registerService(AppearancePortal::service);
    }
    // Gives up the name and the connection, so that the next test can connect and register under
    // the same ones.
    ~FakeSettingsPortal() override
    {
        m_bus.unregisterService(AppearancePortal::service);
        m_bus.unregisterObject(AppearancePortal::path);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }

    // The user switches the appearance.
    void switchTo(uint scheme)
    {
        // Stored before the signal goes out, so a read prompted by the signal gets the new value.
        m_scheme = scheme;
        Q_EMIT SettingChanged(AppearancePortal::appearanceNamespace,
                              AppearancePortal::colorSchemeKey, QDBusVariant(scheme));
    }
    void announce(const QString& settingNamespace, const QString& key, const QVariant& value)
    {
        Q_EMIT SettingChanged(settingNamespace, key, QDBusVariant(value));
    }
    // Sends the answer held back so far, with the value of the moment it was asked.
    void answer() { m_bus.send(m_held.createReply(QVariant::fromValue(m_heldAnswer))); }

    // False when the name could not be claimed, for instance because another portal owns it; tests
    // assert it before relying on the answers.
    bool registered = false;
    int reads = 0;
    // A default-constructed message is of the invalid type, so this turns true once read() has
    // kept a call, and stays true after answer().
    bool heldOne() const { return m_held.type() == QDBusMessage::MethodCallMessage; }

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& settingNamespace, const QString& key)
    {
        // An older portal refuses with an error, and the client has to fall back to Read. The
        // refusal is not counted in reads, and the empty value returned after an error reply is
        // not sent.
        if (m_version == Version::One) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no ReadOne here"));
            return {};
        }
        return read(settingNamespace, key, value());
    }
    QDBusVariant Read(const QString& settingNamespace, const QString& key)
    {
        // One layer more than ReadOne: for scheme 1 the reply holds a variant that holds a variant
        // that holds 1.
        return read(settingNamespace, key, QDBusVariant(QVariant::fromValue(value())));
    }

Q_SIGNALS:
    void SettingChanged(const QString& settingNamespace, const QString& key,
                        const QDBusVariant& value);

private:
    QDBusVariant value() const { return QDBusVariant(m_scheme); }
    QDBusVariant read(const QString& settingNamespace, const QString& key,
                      const QDBusVariant& answer)
    {
        // Counts lookups by either method, including those for unknown settings and those whose
        // answer is held back.
        ++reads;
        if (settingNamespace != AppearancePortal::appearanceNamespace ||
            key != AppearancePortal::colorSchemeKey) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such setting"));
            return {};
        }
        if (m_holdsAnswer) {
            // Keeps Qt from replying with the empty value returned below. The call itself is
            // copied because message() is valid only while the slot runs, and answer() needs it to
            // address the reply.
            setDelayedReply(true);
            m_held = message();
            // Fixed now, so a later switchTo() changes m_scheme but not the answer that is still
            // owed.
            m_heldAnswer = answer;
            return {};
        }
        return answer;
    }

    Version m_version;
    uint m_scheme;
    bool m_holdsAnswer;
    QDBusMessage m_held;
    QDBusVariant m_heldAnswer;
    QDBusConnection m_bus;
};

// The player's content as the user sees it, and the tone of its background.
class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The offscreen platform's theme is light.
        ASSERT_FALSE(Palette::isDark(QApplication::palette()));
        // A fixed size, because backgroundRed() samples the point 200, 118, four rows above the
        // lower edge.
        view.resize(400, 122);
    }

    // The red of the background tint at a point with nothing else on it, from 0 to 1.
    double backgroundRed()
    {
        // Starting from transparent and leaving out the window background flag means the sampled
        // colour comes from what the view paints itself, not from the palette's plain fill.
        QImage image(view.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(200, 118).redF();
    }
    // Waits until the view's background shows the appearance: near black or near white.
    bool showsDark(bool dark)
    {
        // The two limits leave a gap on purpose wide: a red of 0.5 counts as neither dark nor
        // light, so a half-changed background fails both ways.
        return waitFor([&] {
            const double red = backgroundRed();
            return dark ? red < 0.1 : red > 0.9;
        });
    }

    // Declared before the view, which is given its address, and so destroyed after it.
    PlayerModel model;
    PlayerView view{&model};
};

struct StartCase {
    const char* name;
    FakeSettingsPortal::Version version;
    uint scheme;
    Scheme expected;
    bool dark;
};

// Found by GoogleTest through the argument's type, so a failure prints the case's name rather than
// the bytes of the struct.
void PrintTo(const StartCase& start, std::ostream* out)
{
    *out << start.name;
}

class AppearanceAtStart : public AppearanceTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AppearanceAtStart, FollowsThePortalsAnswer)
{
    const StartCase start = GetParam();
    FakeSettingsPortal portal(start.version, start.scheme);
    ASSERT_TRUE(portal.registered);
    {
        // The inner block ends the appearance while the portal is still on the bus, so the return
        // to the theme's palette below comes from its destruction and not from the service going
        // away.
        AppearancePortal appearance;
        // Attached before start(), so the answer cannot slip by uncounted.
        QSignalSpy answered(&appearance, &AppearancePortal::answered);
        appearance.start();
        ASSERT_TRUE(waitFor([&] { return answered.size() == 1; }));
        EXPECT_EQ(appearance.colorScheme(), start.expected);
        EXPECT_EQ(Palette::isDark(QApplication::palette()), start.dark);
        EXPECT_EQ(Palette::isDark(view.palette()), start.dark);
        EXPECT_TRUE(showsDark(start.dark));
    }
    // Gone: the theme's own palette again.
    EXPECT_FALSE(Palette::isDark(QApplication::palette()));
    EXPECT_TRUE(showsDark(false));
}

INSTANTIATE_TEST_SUITE_P(
    Portals, AppearanceAtStart,
    ::testing::Values(
        StartCase{"PreferDark", FakeSettingsPortal::Version::Two, 1, Scheme::PreferDark, true},
        StartCase{"PreferDarkOnAnOlderPortal", FakeSettingsPortal::Version::One, 1,
                  Scheme::PreferDark, true},
        StartCase{"PreferLight", FakeSettingsPortal::Version::Two, 2, Scheme::PreferLight, false},
        StartCase{"NoPreferenceKeepsTheTheme", FakeSettingsPortal::Version::Two, 0,
                  Scheme::NoPreference, false},
        StartCase{"AnUnknownValueIsNoPreference", FakeSettingsPortal::Version::One, 7,
                  Scheme::NoPreference, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppearanceTest, ASwitchWhileOpenChangesTheBackgroundAtOnce)
{
    FakeSettingsPortal portal(FakeSettingsPortal::Version::Two, 1);
    ASSERT_TRUE(portal.registered);
    AppearancePortal appearance;
    QSignalSpy answered(&appearance, &AppearancePortal::answered);
    QSignalSpy changed(&appearance, &AppearancePortal::colorSchemeChanged);
    appearance.start();
    ASSERT_TRUE(waitFor([&] { return answered.size() == 1; }));
    ASSERT_TRUE(showsDark(true));

    portal.switchTo(2);
    // The first of the two changes was the portal's answer at the start, from no value to dark;
    // the switch is the second.
    ASSERT_TRUE(waitFor([&] { return changed.size() == 2; }));
    EXPECT_EQ(appearance.colorScheme(), Scheme::PreferLight);
    EXPECT_TRUE(showsDark(false));

    // Other settings of the portal change nothing.
    portal.announce(QStringLiteral("org.gnome.desktop.interface"), AppearancePortal::colorSchemeKey,
                    1u);
    // The announcement before this has the right key in a foreign namespace, this one a foreign
    // key in the right namespace: both parts have to match.
    portal.announce(AppearancePortal::appearanceNamespace, QStringLiteral("accent-color"), 1u);
    portal.switchTo(1);
    ASSERT_TRUE(waitFor([&] { return changed.size() == 3; }));
    EXPECT_EQ(appearance.colorScheme(), Scheme::PreferDark);
    EXPECT_TRUE(showsDark(true));

    portal.switchTo(0);
    ASSERT_TRUE(waitFor([&] { return changed.size() == 4; }));
    EXPECT_FALSE(appearance.replacesThemePalette());
    EXPECT_TRUE(showsDark(false));
    // The three switches were taken from the values in the signals; the portal was asked once, at
    // the start.
    EXPECT_EQ(portal.reads, 1);
}

// Started while the portal, saying "prefer dark", has not answered yet.
class AppearanceBeforeTheAnswer : public AppearanceTest {
protected:
    void SetUp() override
    {
        AppearanceTest::SetUp();
        ASSERT_TRUE(portal.registered);
        appearance.start();
        // Once the call is held the question is known to have been asked, so what a test does next
        // falls between question and answer.
        ASSERT_TRUE(waitFor([&] { return portal.heldOne(); }));
    }

    // Declared before the appearance, so it is on the bus first and leaves it last.
    FakeSettingsPortal portal{FakeSettingsPortal::Version::Two, 1, true};
    AppearancePortal appearance;
    QSignalSpy answered{&appearance, &AppearancePortal::answered};
};

TEST_F(AppearanceBeforeTheAnswer, ThePlayerGoesOnWithTheThemesPalette)
{
    EXPECT_TRUE(answered.isEmpty());
    EXPECT_FALSE(appearance.colorScheme().has_value());
    EXPECT_TRUE(showsDark(false));

    portal.answer();
    ASSERT_TRUE(waitFor([&] { return answered.size() == 1; }));
    EXPECT_EQ(appearance.colorScheme(), Scheme::PreferDark);
    EXPECT_TRUE(showsDark(true));
}

TEST_F(AppearanceBeforeTheAnswer, ASwitchMeanwhileIsNotUndoneByTheAnswer)
{
    portal.switchTo(2);
    // Waiting here fixes the order: the switch has been taken in before the older answer is sent.
    ASSERT_TRUE(waitFor([&] { return appearance.colorScheme() == Scheme::PreferLight; }));
    // The late answer carries the value from before the switch.
    portal.answer();
    // Shows that the late answer, still carrying 1, has arrived; without this wait the check below
    // could pass before it did.
    ASSERT_TRUE(waitFor([&] { return answered.size() == 1; }));
    EXPECT_EQ(appearance.colorScheme(), Scheme::PreferLight);
    EXPECT_TRUE(showsDark(false));
}

TEST_F(AppearanceTest, WithoutAPortalThePaletteRuleStays)
{
    AppearancePortal appearance;
    QSignalSpy answered(&appearance, &AppearancePortal::answered);
    appearance.start();
    // The signal also comes when nobody answers, so it marks the end of the question and not its
    // success; the scheme stays without a value.
    ASSERT_TRUE(waitFor([&] { return answered.size() == 1; }));
    EXPECT_FALSE(appearance.colorScheme().has_value());
    EXPECT_FALSE(appearance.replacesThemePalette());
    EXPECT_TRUE(showsDark(false));
}

// A point of the player's window on the screen where only its background shows: left of the
// empty state's text, below the window buttons. Empty while there is no window.
std::optional<QPoint> backgroundPoint(const XServer& server)
{
    const QString info = server.output(QStringLiteral("xwininfo"),
                                       {QStringLiteral("-name"), QStringLiteral("tolvane player")});
    // Reads the whole number after a label and its colon, a minus sign included, as a window may
    // lie partly off the screen. No match, as when no window has the name, gives no value.
    const auto number = [&](const char* label) {
        const QRegularExpressionMatch match =
            QRegularExpression(QLatin1String(label) + QStringLiteral(R"(:\s+(-?\d+))")).match(info);
        return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
    };
    const auto x = number("Absolute upper-left X");
    const auto y = number("Absolute upper-left Y");
    const auto height = number("Height");
    // A window that is missing or still too low for the sample point counts as not there yet, and
    // the caller polls again.
    if (!x || !y || !height || *height < 110)
        return std::nullopt;
    // In screen coordinates: a window at 100, 50 gives the point 110, 160.
    return QPoint(*x + 10, *y + 110);
}

TEST(AppearanceOfThePlayer, ItsWindowFollowsThePortalFromTheStartAndLive)
{
    XServer server;
    ASSERT_FALSE(server.display.isEmpty()) << "Xvfb did not start";
    // On the bus before the player starts, so its first question is answered with dark.
    FakeSettingsPortal portal(FakeSettingsPortal::Version::Two, 1);
    ASSERT_TRUE(portal.registered);

    QProcess player;
    player.setProcessEnvironment(server.environment());
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), {});
    ASSERT_TRUE(player.waitForStarted(10000));
    std::optional<QPoint> at;
    // The condition also stores the point it found. It is not looked up again, so the pixels below
    // are read at this one place.
    ASSERT_TRUE(waitFor([&] { return (at = backgroundPoint(server)).has_value(); }, 20000));

    // Without a compositor the background is opaque: near black in dark, near white in light.
    const QString dark = QStringLiteral("14,14,15");
    const QString light = QStringLiteral("249,249,247");
    QString seen;
    // Polls until the pixel has exactly this colour, and leaves the last one read in seen for the
    // failure message.
    const auto shows = [&](const QString& colour) {
        return waitFor([&] { return (seen = server.pixel(at->x(), at->y())) == colour; }, 10000);
    };
    EXPECT_TRUE(shows(dark)) << seen.toStdString();
    portal.switchTo(2);
    EXPECT_TRUE(shows(light)) << seen.toStdString();
    portal.switchTo(1);
    EXPECT_TRUE(shows(dark)) << seen.toStdString();

    // Asks the player to quit and waits for it, so that it ends before the portal and the X server
    // are torn down.
    player.terminate();
    EXPECT_TRUE(player.waitForFinished(20000));
}

} // namespace

#include "appearanceportal_test.moc"
