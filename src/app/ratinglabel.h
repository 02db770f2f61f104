#pragma once

#include <QColor>
#include <QLabel>

// The loaded file's rating in the title row, beside the time: its stars (RatingStars) in one
// colour, against the label's right edge, in a label as wide as five stars so that the row
// does not move as the rating changes. The owner hides it while there is no rating. Its
// accessible name says the rating in words ("4 stars"), as a screen reader reads it. GUI
// thread.
class RatingLabel : public QLabel {
    Q_OBJECT

public:
    explicit RatingLabel(QWidget* parent = nullptr);

    // Half-stars, as FileRating keeps them.
    void setRating(int halfStars);
    int rating() const { return m_halfStars; }
    void setColour(const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_halfStars = 0;
    QColor m_colour;
};
