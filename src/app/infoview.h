#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>

class QFrame;
class QLabel;
class QPushButton;

// The info popup under the title bar's info button: the player's name, "version X · made by
// pellamoor", a link to the maker's site (opened in the browser), the default-player button
// (its title follows DefaultPlayerStatus), a divider and the table of shortcuts (ShortcutRow),
// on the window's background.
//
// A Qt::Popup: it closes on Escape and on a click anywhere else. A click on its anchor (the
// info button) closes it without reaching the button, so the button's toggle does not open it
// again at once. GUI thread only.
class InfoView : public QWidget {
    Q_OBJECT

public:
    using Shortcut = std::pair<QString, QString>; // key text, description

    // The rows of the shortcut table, in order.
    static const QList<Shortcut>& shortcuts();
    // "version X · made by pellamoor", X the compiled-in version (may be empty).
    static QString versionLine(const QString& version);

    explicit InfoView(QWidget* parent = nullptr);

    // Shows the popup under anchor (see placeUnder), on the anchor's window's screen.
    void showUnder(QWidget* anchor);
    // Where a popup of size goes for an anchor (global rectangles): centred under it, 4 below,
    // moved across to lie inside the window where it is no wider; then kept on the screen
    // (above the anchor when there is no room below).
    static QPoint placeUnder(const QRect& anchor, const QSize& size, const QRect& window,
                             const QRect& screen);

    QLabel* versionLabel() const { return m_version; }
    QLabel* link() const { return m_link; }
    QPushButton* defaultPlayerButton() const { return m_defaultButton; }

Q_SIGNALS:
    // The default-player button was pressed.
    void defaultPlayerRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateButtonTitle(bool isDefault);
    void applyColours();

    QLabel* m_version = nullptr;
    QLabel* m_link = nullptr;
    QPushButton* m_defaultButton = nullptr;
    QFrame* m_divider = nullptr;
    QList<QLabel*> m_secondaryLabels;
    QPointer<QWidget> m_anchor;
};
