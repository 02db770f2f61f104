#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

class PlayerModel;

// The player area while no file is loaded: "drop an audio file" (or the model's error text)
// over "or click to open", centred. Its whole rectangle is the click target: a click emits
// clicked(). A press in the top dragBand pixels that turns into a drag moves the window
// instead. GUI thread only; the model must outlive the view.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    explicit EmptyState(PlayerModel* model, QWidget* parent = nullptr);

    // The first line as shown.
    QString headline() const;
    static QString hint();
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
    QPointer<PlayerModel> m_model;
    int m_dragBand = 0;
    bool m_pressed = false;
    QPoint m_pressPosition;
};
