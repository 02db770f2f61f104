#pragma once

#include <QByteArray>
#include <QMetaType>

#include <functional>

// A spectrogram: the picture of a whole file's spectrum, time across in columns (column c
// holds the frames from c × total ÷ columns up to (c + 1) × total ÷ columns, as the waveform's
// buckets do), frequency up in rows on a logarithmic axis from lowestFrequency to topFrequency
// (the file's Nyquist frequency or 20 kHz, whichever is lower), the level of each cell as a
// byte: 255 the loudest cell of the file, 0 at or below range dB under it. Channels are mixed
// to mono. Empty (no columns) when the file holds no audio to speak of; all zeros for silence.
// Any thread.
struct Sonogram {
    static constexpr int rows = 256;
    static constexpr double lowestFrequency = 20;
    static constexpr double highestFrequency = 20000;
    static constexpr double range = 90;
    // No more columns than a view of 4096 points at scale 2 shows.
    static constexpr int maxColumns = 8192;

    int columns = 0;
    double topFrequency = 0;
    // columns × rows, a column after another, each from its lowest row up.
    QByteArray levels;
    // One byte per column: 1 where known. A spectrogram being computed knows a stretch from the
    // start and, while two halves are read at once, one from the middle.
    QByteArray known;

    bool isEmpty() const { return columns <= 0; }
    bool isComplete() const { return !isEmpty() && !known.contains('\0'); }
    unsigned char level(int column, int row) const
    {
        return static_cast<unsigned char>(levels[qsizetype(column) * rows + row]);
    }
    bool isKnown(int column) const { return known[column] != 0; }
    // The frequency at height fraction 0 (the bottom) … 1 (the top) of the axis.
    double frequencyAt(double fraction) const;
    // The fraction of the axis' height at which frequency lies (below 0 or above 1 off it).
    double fractionOf(double frequency) const;

    friend bool operator==(const Sonogram&, const Sonogram&) = default;
};
Q_DECLARE_METATYPE(Sonogram)

// The spectrogram known so far, as a pass reads a long file (see computePass).
using SpectrogramProgress = std::function<void(const Sonogram& known)>;
