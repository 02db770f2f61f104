#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// "elapsed / total" on one line in two tones: the elapsed time in the strong colour, " / " and
// the total in the weak one. 12-pixel medium text whose digits all take the width of the
// widest digit, so that the label keeps its width while the time runs.
//
// Cheap to feed on every tick: the same times change nothing, new times of the same width
// only repaint the label, and only a change of width touches the geometry (the label resizes
// itself to its text; the owner places it). Its accessible text is spokenText(): the label's
// text followed by the owner's details, the states the label stands for in words.
//
// A mark (the owner's sign of a mode, e.g. "=") may stand before the times, in the weak tone
// and followed by a space; it is drawn only, not part of text(). GUI thread.
class TimeLabel : public QWidget {
    Q_OBJECT

public:
    explicit TimeLabel(QWidget* parent = nullptr);

    // True when the width changed (the label has resized itself).
    bool setTimes(const QString& elapsed, const QString& total);
    void setColours(const QColor& strong, const QColor& weak);
    // True when the width changed, as setTimes.
    bool setMark(const QString& mark);
    QString mark() const { return m_mark; }

    QString text() const { return m_elapsed + separator() + m_total; }
    // What a screen reader reads: text(), then ", " and the details when there are any.
    QString spokenText() const;
    // E.g. "level matching on, loop 0:12 – 0:20"; spoken only, never drawn.
    void setSpokenDetails(const QString& details);
    QString elapsed() const { return m_elapsed; }
    QString total() const { return m_total; }
    QColor strongColour() const { return m_strong; }
    QColor weakColour() const { return m_weak; }
    // The text's width in device-independent pixels, rounded up.
    int textWidth() const { return m_textWidth; }

    static QString separator() { return QStringLiteral(" / "); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    void measure();
    // Draws text from x on the baseline, digits centred in equal cells; returns the new x.
    double drawRun(class QPainter& painter, double x, double baseline, const QString& text) const;
    double runWidth(const QString& text) const;
    // The mark and its space, as drawn; empty without a mark.
    QString markRun() const;
    void announceName();

    QString m_elapsed;
    QString m_total;
    QString m_mark;
    QString m_details;
    QColor m_strong;
    QColor m_weak;
    int m_textWidth = 0;
    double m_digitWidth = 0;
};
