#pragma once

#include <QWidget>

// The dashed rounded outline shown inset 8 pixels from the view's edges while a file is
// dragged over the window. Takes no mouse events.
class DropHighlight : public QWidget {
    Q_OBJECT

public:
    explicit DropHighlight(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
