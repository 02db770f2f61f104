#pragma once

#include "loudness.h"
#include "sonogram.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

// The waveform of a whole file: buckets values from 0 to 1, bucket b holding the largest
// absolute sample of any channel among frames [b * total / buckets, (b + 1) * total / buckets),
// normalised so that the loudest bucket is 1, then raised to the power 0.85 to lift quiet
// parts. Samples that are not finite numbers are left out. All zeros for silence; empty when
// the file cannot be read or buckets is below 1. path is any audio file the player opens (an
// Ogg Vorbis file is read through its decode cache, decoded first when needed).
// A file that holds well less than its header states is bucketed by the length it holds, at the
// cost of a second pass. A file of 20 seconds or more, on a machine with a second core for this
// process, is read in two halves at once, each by its own reader, the two opened at once; the
// second half's threads run at the caller's priority. A PCM file (WAV, AIFF, CAF, W64, AU) is
// read as its packets hold the samples, undecoded, to the same values, in one pass; other files
// are looked at in the decoder's own frames, neither copied nor converted. Any thread, no shared
// state; slow; never throws.
QList<float> computePeaks(const QString& path, int buckets);
// The same in a chosen number of parts: 1 reads the file in one pass, 2 in two halves at once
// whatever its length (when it has more than a few thousand frames), 0 chooses as above.
QList<float> computePeaks(const QString& path, int buckets, int parts);

// A bucket not read yet, in the peaks known so far.
constexpr float unknownPeak = -1;
// The peaks known so far, buckets values as for computePeaks where every frame of the bucket has
// been read (normalised by the loudest of those), unknownPeak elsewhere. The known buckets form
// a stretch from the start and, while two halves are read at once, one from the middle (either
// may still be empty); they only grow.
using PeakProgress = std::function<void(const QList<float>& known)>;
// Every partial delivery repaints the waveform: a few a second show the progress.
constexpr std::chrono::milliseconds peakReportInterval{250};
// computePeaks(path, buckets), telling progress the peaks known so far while it reads a file of
// 20 seconds or more: once an interval at most (the first an interval after the start), and only
// when more are known than at the last call; never for a shorter file, never once the result is
// known (which it returns, and does not report). progress is called on the reading threads, one
// call at a time, and has returned before this does. A stop asked for through stop ends the
// reads at the next block, with an empty result (here and below).
QList<float> computePeaksProgressively(const QString& path, int buckets,
                                       const PeakProgress& progress,
                                       std::chrono::milliseconds interval = peakReportInterval,
                                       std::stop_token stop = {});

// The peaks and, from the same reads, the loudness of the whole file (LoudnessMeter): a file
// read in two halves has a meter per half. The loudness is absent when the file cannot be read;
// a file that holds less than it states is measured by what it holds. Any thread; slow; never
// throws.
struct PeakPass {
    QList<float> peaks;
    std::optional<Loudness> loudness;
    // Empty unless asked for (computePass).
    Sonogram spectrogram;
};
PeakPass computePeaksAndLoudness(const QString& path, int buckets, int parts = 0,
                                 std::stop_token stop = {});
// computePeaksAndLoudness(path, buckets), telling progress the peaks known so far as
// computePeaksProgressively does.
PeakPass
computePeaksAndLoudnessProgressively(const QString& path, int buckets, const PeakProgress& progress,
                                     std::chrono::milliseconds interval = peakReportInterval,
                                     std::stop_token stop = {});

// What one pass over a file gathers: its peaks (buckets of them), its loudness when
// measureLoudness is set, and its spectrogram in spectrogramColumns columns when that is above 0,
// all from the same reads, in parts as computePeaks has them (0: chosen by the length). A long
// file's peaks and spectrogram known so far go to the progress functions that are set, as
// computePeaksProgressively tells; the spectrogram's normalised by the loudest cell known, at
// most once an interval and only when more columns are known than at the last call. A file read
// for its spectrogram is decoded (a PCM file too) and read in two halves as any other. Any
// thread; slow; never throws.
struct PassRequest {
    int buckets = 1600;
    bool measureLoudness = false;
    int spectrogramColumns = 0;
    int parts = 0;
    PeakProgress peakProgress;
    SpectrogramProgress spectrogramProgress;
    std::chrono::milliseconds interval = peakReportInterval;
    // Checked between blocks: once stopped, the pass ends with nothing.
    std::stop_token stop;
};
PeakPass computePass(const QString& path, const PassRequest& request);
