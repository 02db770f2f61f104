#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>

class PlayerModel;

// What the model has to tell the user (its notice): one or two lines of 12-pixel text over the
// bottom of the player area, centred, on a rounded ground of the window's colour shaded as the
// loop region is, shown
// for shownMilliseconds from each notice (a new one takes its place); a click puts it away.
// Being a label, it is on the accessibility bus with the text as its name while it shows,
// in the role of an alert, so a screen reader says it as it appears. A child of the window,
// which it keeps itself in. GUI thread; the model must outlive it.
class NoticeBanner : public QLabel {
    Q_OBJECT

public:
    static constexpr int shownMilliseconds = 6000;
    // Space to the player area's bottom and to the window's sides.
    static constexpr int margin = 10;

    NoticeBanner(PlayerModel* model, QWidget* window);

    void showNotice(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<PlayerModel> m_model;
    QTimer m_hide;
};
