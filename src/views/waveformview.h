#pragma once

#include "sonogramimage.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class PlayerModel;

// The loaded file's waveform as a row of bars (pitch 3, width 2, at least 1.5 high), the bars
// whose left edge lies left of the playback position in the played tone; the loop region shaded
// behind them, its set edges marked; a hover line and a time bubble under the pointer; a press
// or drag seeks, from the press on. Where the peaks are not known the bars are at their least, a
// dotted line: all of it before they arrive, the parts not read yet while a long file's arrive
// as it is read. Bars and the hover line are painted with their edges on whole device pixels:
// at a fractional scale the pitch and width are whole device pixels too (at 1.5: 5 and 3), so
// that every bar and every gap is alike, with a few bars fewer than at the exact pitch. Takes
// keyboard focus from Tab (the arrows that then move it are the player's keys).
//
// While the model's showSpectrogram is on it shows the file's spectrogram in the same place
// instead (SonogramImage; time across as the bars have it, frequency up on a logarithmic
// axis, the top's frequency written at the top right), with the played position as a line, the
// parts outside the loop region dimmed, and the frequency under the pointer beside the time in
// the bubble. Where the spectrogram is not known yet the dotted line shows, as for the bars. The
// context menu switches between the two.
//
// Repaints: when the position moves, only the bars whose played colour changed; everything
// when the peaks, the size, the hover position, the duration or the loop region change. GUI thread
// only; the model must outlive the view. Lengths in device-independent pixels.
class WaveformView : public QWidget {
    Q_OBJECT

public:
    static constexpr double barPitch = 3;
    static constexpr double barWidth = 2;
    static constexpr double minBarHeight = 1.5;
    // The time bubble's left edge stops this far from the right edge, or where its right edge
    // meets the view's when it is wider than that.
    static constexpr double bubbleRightLimit = 40;

    explicit WaveformView(PlayerModel* model, QWidget* parent = nullptr);

    PlayerModel* model() const;

    // The pointer's x in 0 … w while over the view or dragging; absent otherwise.
    std::optional<double> hoverX() const { return m_hoverX; }

    // The pitch and width of the bars in whole device pixels at a scale (device pixels per
    // point): 3 and 2 at scale 1, 5 and 3 at 1.5, 6 and 4 at 2.
    static int devicePitch(double scale);
    static int deviceBarWidth(double scale);
    // The pitch in points at a scale: barPitch at whole scales.
    static double pitch(double scale) { return devicePitch(scale) / scale; }
    // Bars for a surface this wide: the integer part of width / pitch, at least 1.
    static int barCount(double width, double scale = 1);
    // Index of the first bar that is not played at progress on a surface this wide (every bar
    // before it is played).
    static int playedBarCount(double width, double progress, double scale = 1);
    // The largest of the peaks that fall into bar index of count; 0 when none of them is known
    // (unknownPeak).
    static float barValue(const QList<float>& peaks, int index, int count);
    // The time bubble's rectangle in view coordinates; empty when no bubble shows.
    QRectF bubbleRect() const;
    // The shaded loop region in view coordinates, the view's height; empty without one.
    QRectF regionRect() const;
    // The text of the time bubble: "1:05", with the spectrogram shown "1:05 · 4.0 kHz".
    QString bubbleText() const;
    // Columns for a spectrogram drawn this wide at this scale: one per device pixel, in steps of
    // 256 so that a resize asks again only now and then.
    static int spectrogramColumns(double width, double scale);
    // The frequency at y of a spectrogram whose top is top, drawn this high.
    static double frequencyAt(double y, double height, const Sonogram& spectrogram);
    // The model's text for the switch between the two views: "show spectrogram" or
    // "show waveform".
    static QString switchText(const PlayerModel& model);
    // Tells the model the columns the view draws in (spectrogramColumns).
    void noteColumns();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    double clampedX(double x) const;
    void setHoverX(std::optional<double> x);
    void seekTo(double x);
    void positionChanged();
    QFont bubbleFont() const;
    bool spectrogramShown() const;
    void paintSpectrogram(QPainter& painter, const QRect& dirty);
    double playheadX() const;
    void setHoverY(double y);

    QPointer<PlayerModel> m_model;
    std::optional<double> m_hoverX;
    // Played bars as last painted; a position change repaints the bars between old and new.
    int m_paintedPlayed = 0;
    // The pointer's y while hoverX is present.
    double m_hoverY = 0;
    // The spectrogram's playhead as last painted.
    double m_paintedPlayhead = -1;
    SonogramImage m_spectrogramImage;
};
