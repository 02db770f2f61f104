#pragma once

#include <QList>
#include <QString>

// The waveform of a whole file: buckets values from 0 to 1, bucket b holding the largest
// absolute sample of any channel among frames [b * total / buckets, (b + 1) * total / buckets),
// normalised so that the loudest bucket is 1, then raised to the power 0.85 to lift quiet
// parts. All zeros for silence; empty when the file cannot be read or buckets is below 1.
// path must be readable by AudioFile (an Ogg Vorbis file's decode-cache file, not the file).
// One pass with one reused buffer; any thread, no shared state; slow.
QList<float> computePeaks(const QString& path, int buckets);
