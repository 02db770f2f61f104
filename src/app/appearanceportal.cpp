#include "appearanceportal.h"

#include "palette.h"

#include <QApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QMetaType>
#include <QPalette>
#include <QVariant>

Q_LOGGING_CATEGORY(lcAppearance, "tolvane.app.appearance", QtCriticalMsg)

namespace {

// The value as the portal sends it: a uint32 in a variant, in two with the older Read.
// Anything but a whole number is no answer; numbers other than 1 and 2 mean no preference.
std::optional<AppearancePortal::ColorScheme> schemeFrom(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    switch (value.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return std::nullopt;
    }
    switch (value.toLongLong()) {
    case 1:
        return AppearancePortal::ColorScheme::PreferDark;
    case 2:
        return AppearancePortal::ColorScheme::PreferLight;
    default:
        return AppearancePortal::ColorScheme::NoPreference;
    }
}

} // namespace

AppearancePortal::AppearancePortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{}

AppearancePortal::~AppearancePortal()
{
    useThemePalette();
}

void AppearancePortal::start()
{
    if (!m_bus.isConnected()) {
        Q_EMIT answered();
        return;
    }
    // Subscribed before asking, so that no switch falls between the answer and the first
    // signal. The slot takes the whole message: one with a QDBusVariant parameter was left
    // unconnected when this was the process's first use of QtDBus (seen with Qt 6.4.2).
    if (!m_bus.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                       SLOT(settingChanged(QDBusMessage))))
        qCDebug(lcAppearance) << "cannot follow the portal's changes";
    read(QStringLiteral("ReadOne"));
}

void AppearancePortal::read(const QString& method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message << appearanceNamespace << colorSchemeKey;
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(message, readTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* finished) { readFinished(finished, method); });
}

void AppearancePortal::readFinished(QDBusPendingCallWatcher* call, const QString& method)
{
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (call->isError()) {
        // Portals before version 2 know only Read, which answers the same in a double variant.
        if (call->error().type() == QDBusError::UnknownMethod &&
            method == QLatin1String("ReadOne")) {
            read(QStringLiteral("Read"));
            return;
        }
        qCDebug(lcAppearance) << "no appearance from the portal:" << call->error().message();
        Q_EMIT answered();
        return;
    }
    const auto scheme = schemeFrom(reply.arguments().value(0));
    if (scheme && !m_changeSeen)
        apply(*scheme);
    Q_EMIT answered();
}

void AppearancePortal::settingChanged(const QDBusMessage& signal)
{
    // (namespace, key, value)
    const QList<QVariant> arguments = signal.arguments();
    if (arguments.size() != 3 || arguments[0].toString() != appearanceNamespace ||
        arguments[1].toString() != colorSchemeKey)
        return;
    const auto scheme = schemeFrom(arguments[2]);
    if (!scheme)
        return;
    m_changeSeen = true;
    apply(*scheme);
}

void AppearancePortal::apply(ColorScheme scheme)
{
    m_scheme = scheme;
    // The theme's own palette first: a desktop that switches its Qt theme along with the
    // setting (as Plasma does) may already have the appearance asked for.
    useThemePalette();
    const bool themeDark = Palette::isDark(QGuiApplication::palette());
    const bool dark = scheme == ColorScheme::PreferDark    ? true
                      : scheme == ColorScheme::PreferLight ? false
                                                           : themeDark;
    if (dark != themeDark) {
        QApplication::setPalette(Palette::applicationPalette(dark));
        m_replacing = true;
    }
    qCDebug(lcAppearance) << "color-scheme" << static_cast<int>(scheme) << "dark" << dark;
    Q_EMIT colorSchemeChanged(scheme);
}

void AppearancePortal::useThemePalette()
{
    if (!m_replacing)
        return;
    // A palette that sets no colour of its own: the application's palette is the theme's again,
    // and follows the theme's changes from now on.
    QApplication::setPalette(QPalette());
    m_replacing = false;
}
