#pragma once

#include "signaltone.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>

#include <sndfile.h>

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

} // namespace AudioFixtures
