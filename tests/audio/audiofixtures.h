#pragma once

#include "signaltone.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <optional>

// Generated fixtures shared by the audio tests; each is made once per test executable.
namespace AudioFixtures {

// In a folder of their own, apart from the fixtures of other suites in the same executable.
inline QString path(const QString& name)
{
    const QString folder = QDir(TestEnvironment::workDir()).filePath(QStringLiteral("engine"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

// A float WAV whose every frame says where it is (rampSample), so lost, doubled or shifted
// frames show.
inline QString ramp(const QString& name, int sampleRate, int channels, double seconds,
                    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    const QString file = path(name);
    if (!QFile::exists(file)) {
        ToneSpec spec;
        spec.sampleRate = sampleRate;
        spec.channels = channels;
        spec.seconds = seconds;
        spec.format = format;
        writeTone(file, spec, [](int64_t frame, int channel) {
            return rampSample(frame) * (channel % 2 ? -1 : 1);
        });
    }
    return file;
}

inline QString tone(const QString& name, ToneSpec spec)
{
    const QString file = path(name);
    if (!QFile::exists(file))
        writeTone(file, spec);
    return file;
}

// The same audio encoded by ffmpeg with the given arguments.
inline QString encoded(const QString& source, const QString& name, const QStringList& args)
{
    const QString file = path(name);
    if (!QFile::exists(file))
        TestEnvironment::ffmpeg(source, args, file);
    return file;
}

// A 16-bit PCM WAV written byte by byte, so that its header can state what no writer would:
// any rate and channel count, and a data size other than that of the samples (statedBytes):
// more than there is, as in a recording cut short, or 0xFFFFFFFF, as a recorder streaming it
// leaves it. The samples are a 1 kHz tone at half scale on every channel, at the stated rate
// (at 44.1 kHz where that rate is beyond any real file).
inline QString craftedWave(const QString& name, uint32_t rate, uint16_t channels, int64_t frames,
                           std::optional<uint32_t> statedBytes = std::nullopt)
{
    const QString file = path(name);
    const double toneRate = rate > 1000000 ? 44100 : rate;
    QByteArray samples;
    samples.reserve(static_cast<qsizetype>(frames * channels * 2));
    for (int64_t frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<int16_t>(std::lround(
            16383 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(frame) / toneRate)));
        for (int c = 0; c < channels; ++c)
            samples.append(reinterpret_cast<const char*>(&value), 2);
    }
    auto le32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = statedBytes.value_or(static_cast<uint32_t>(samples.size()));
    const auto blockAlign = static_cast<uint16_t>(2 * channels);
    QByteArray bytes = "RIFF" + le32(dataBytes == 0xFFFFFFFF ? dataBytes : 36 + dataBytes) +
                       "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
                       le32(rate * blockAlign) + le16(blockAlign) + le16(16) + "data" +
                       le32(dataBytes) + samples;
    TestEnvironment::writeFile(file, bytes);
    return file;
}

// A copy of source whose bytes from offset on are replaced by bytes: a header that says
// something else.
inline QString patched(const QString& source, const QString& name, qsizetype offset,
                       const QByteArray& bytes)
{
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    QByteArray data = in.readAll();
    data.replace(offset, bytes.size(), bytes);
    const QString file = path(name);
    TestEnvironment::writeFile(file, data);
    return file;
}

// A stereo 44.1 kHz 1 kHz tone of frames, as libsndfile writes format, before its header is
// changed into name.
inline QString statingSource(const QString& name, int64_t frames, int format)
{
    ToneSpec spec;
    spec.seconds = static_cast<double>(frames) / spec.sampleRate;
    spec.frequency = 1000;
    spec.format = format;
    return tone(QStringLiteral("stating-") + name, spec);
}

// A stereo 44.1 kHz FLAC of a 1 kHz tone holding frames, whose STREAMINFO states totalFrames
// (0: unknown, as encoders that cannot go back to the header leave it).
inline QString flacStating(const QString& name, int64_t frames, uint64_t totalFrames)
{
    const QString source = statingSource(name, frames, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // "fLaC", the block header, 10 bytes of block and frame sizes, then 64 bits: rate (20),
    // channels (3), bits (5), total frames (36).
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    const QByteArray head = in.read(26);
    const uint64_t packed = qFromBigEndian<quint64>(head.constData() + 18);
    const uint64_t total = (packed & ~((uint64_t(1) << 36) - 1)) | totalFrames;
    QByteArray field(8, '\0');
    qToBigEndian<quint64>(total, field.data());
    return patched(source, name, 18, field);
}

// A float CAF of a 1 kHz tone holding frames, whose data chunk states statedFrames.
inline QString cafStating(const QString& name, int64_t frames, int64_t statedFrames)
{
    const QString source = statingSource(name, frames, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    const qsizetype data = in.readAll().indexOf("data");
    QByteArray size(8, '\0');
    qToBigEndian<qint64>(statedFrames * 2 * 4 + 4, size.data());
    return patched(source, name, data + 4, size);
}

} // namespace AudioFixtures
