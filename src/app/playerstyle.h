#pragma once

#include <QProxyStyle>

// The application's style: the platform's, with the player's own small rules so that dialogs
// and menus read like the window:
//   - no icons on the buttons of dialogs (the alert's "OK" and the open dialog's buttons carry
//     text only, as the window's own controls do);
//   - shortcuts in menus in lower case ("ctrl+h"), like every other text of the player.
// Install once on the application (install()); GUI thread.
class PlayerStyle : public QProxyStyle {
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    // Makes a PlayerStyle over the current style the application's style, unless it is one
    // already.
    static void install();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};
