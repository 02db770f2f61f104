#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Makes the application's palette follow the desktop's light or dark appearance: the
// freedesktop setting color-scheme (namespace org.freedesktop.appearance) of the settings
// portal (org.freedesktop.portal.Desktop, interface org.freedesktop.portal.Settings), read once
// by start() and then followed through the portal's SettingChanged signal. Qt 6.4 reads no such
// setting itself: on a GNOME session set to dark its palette stays light, and no theme event
// tells it of a switch.
//
//   1 prefer dark, 2 prefer light: when the theme's own palette is of the other kind, a
//                                  palette of the preferred kind (Palette::applicationPalette)
//                                  replaces it; otherwise the theme's own palette stays.
//   0 no preference, or no portal: the theme's palette and the palette rule (dark when its
//                                  window colour is dark).
//
// Nothing waits for the portal: the read is asynchronous (answered within readTimeoutMs or
// dropped), and the theme's palette shows until it answers. Every widget hears of a change
// through QEvent::ApplicationPaletteChange, as with a theme switch. The destructor gives the
// theme's palette back. GUI thread only; one at a time.
class AppearancePortal : public QObject {
    Q_OBJECT

public:
    enum class ColorScheme { NoPreference = 0, PreferDark = 1, PreferLight = 2 };
    Q_ENUM(ColorScheme)

    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString colorSchemeKey = QStringLiteral("color-scheme");
    static constexpr int readTimeoutMs = 3000;

    explicit AppearancePortal(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);
    ~AppearancePortal() override;

    // Subscribes to the portal's changes and asks for the current value. Returns at once.
    void start();

    // The portal's latest answer; absent until it answered, and when there is no portal.
    std::optional<ColorScheme> colorScheme() const { return m_scheme; }
    // True while a palette of the preferred appearance stands in for the theme's.
    bool replacesThemePalette() const { return m_replacing; }

Q_SIGNALS:
    // The first read finished (with or without an answer); the palette follows the answer.
    void answered();
    // After each value from the portal has been applied to the palette.
    void colorSchemeChanged(AppearancePortal::ColorScheme scheme);

private Q_SLOTS:
    void settingChanged(const QDBusMessage& signal);

private:
    void read(const QString& method);
    void readFinished(QDBusPendingCallWatcher* call, const QString& method);
    void apply(ColorScheme scheme);
    void useThemePalette();

    QDBusConnection m_bus;
    std::optional<ColorScheme> m_scheme;
    bool m_replacing = false;
    // A change signalled while the first read was on its way is newer than its answer.
    bool m_changeSeen = false;
};
