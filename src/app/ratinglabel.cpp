/*
 * Draws a rating as stars in a label of constant size, repainting only when the rating or the
 * colour really changes.
 */
#include "ratinglabel.h"

#include "ratingstars.h"

#include "filerating.h"

#include <QPainter>

#include <cmath>

RatingLabel::RatingLabel(QWidget* parent) : QLabel(parent)
{
    // Drawn only: a click goes through to the title row, which moves the window.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
}

void RatingLabel::setRating(int halfStars)
{
    if (halfStars == m_halfStars)
        return;
    m_halfStars = halfStars;
    setAccessibleName(formatRating(halfStars));
    update();
}

void RatingLabel::setColour(const QColor& colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

QSize RatingLabel::sizeHint() const
{
    // Sized for ten half-stars whatever the rating is; rounding up keeps a fractional width or
    // height from being cut off, and the height gets 2 pixels more.
    return {static_cast<int>(std::ceil(RatingStars::width(10))),
            static_cast<int>(std::ceil(RatingStars::starSize)) + 2};
}

void RatingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    RatingStars::paint(painter, QRectF(rect()), m_halfStars, m_colour, true);
}
