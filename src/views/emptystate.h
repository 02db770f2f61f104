#pragma once

#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class PlayerModel;

// The player area while no file is loaded: "drop an audio file" (or the model's error text)
// over "or click to open", centred. Its whole rectangle is the click target: a click emits
// clicked(). A press in the top dragBand pixels that turns into a drag moves the window
// instead. Takes keyboard focus from Tab; screen readers find it as a button (see
// Accessibility). GUI thread only; the model must outlive the view.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    explicit EmptyState(PlayerModel* model, QWidget* parent = nullptr);

    // The first line's text: the model's error, or the invitation.
    QString headline() const;
    // The first line as drawn in width (device-independent pixels) with font: as it is when it
    // fits; otherwise a quoted part (the file name of "can't play “…”") loses its middle to an
    // ellipsis so both quotes and the words before stay; without quotes the end is cut.
    static QString fittedHeadline(const QString& text, const QFont& font, double width);
    // The first line as the view draws it now, in its font and width.
    QString shownHeadline() const;
    static QString hint();
    // Where the two lines stand, as wide as the wider of them.
    QRect textBlock() const;
    void setDragBand(int height) { m_dragBand = height; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the first line is drawn.
    QRectF headlineRect() const;

    QPointer<PlayerModel> m_model;
    int m_dragBand = 0;
    bool m_pressed = false;
    QPoint m_pressPosition;
};
