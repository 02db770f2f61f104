/*
 * Wraps the platform's style in a proxy that answers one style hint itself and passes menu items
 * on with their shortcut in lower case, leaving everything else to the base style.
 */
#include "playerstyle.h"

#include <QApplication>
#include <QStyleOptionMenuItem>

namespace {
// A menu item's text is "label\tshortcut"; the shortcut as Qt spells it ("Ctrl+H") goes lower.
QStyleOptionMenuItem lowerCaseShortcut(const QStyleOptionMenuItem& item)
{
    // Works on a copy, as the option belongs to the caller. "Hide\tCtrl+H" becomes "Hide\tctrl+h";
    // the label keeps its case, and text without a tab is unchanged.
    QStyleOptionMenuItem lowered = item;
    const qsizetype tab = lowered.text.indexOf(QLatin1Char('\t'));
    if (tab >= 0)
        lowered.text = lowered.text.left(tab + 1) + lowered.text.mid(tab + 1).toLower();
    return lowered;
}
} // namespace

void PlayerStyle::install()
{
    // A second call would otherwise wrap the proxy in another one.
    if (qobject_cast<PlayerStyle*>(QApplication::style()))
        return;
    // The proxy takes the base style over; the application then owns the proxy.
    QApplication::setStyle(new PlayerStyle(QApplication::style()->name()));
}

int PlayerStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void PlayerStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    if (element == CE_MenuItem) {
        // The cast gives null for an option of another type, which then goes to the base style as
        // it is.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            const QStyleOptionMenuItem lowered = lowerCaseShortcut(*item);
            QProxyStyle::drawControl(element, &lowered, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize PlayerStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                    const QSize& size, const QWidget* widget) const
{
    // Measured with the same lowered text that drawControl() paints, so that the item's width fits
    // what is shown.
    if (type == CT_MenuItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            const QStyleOptionMenuItem lowered = lowerCaseShortcut(*item);
            return QProxyStyle::sizeFromContents(type, &lowered, size, widget);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}
