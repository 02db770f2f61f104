#pragma once

#include "audiofixtures.h"
#include "oggdecoderprocess.h"
#include "sndfileptr.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

// Ogg Vorbis sources and what the decode cache makes of them, shared by the cache's suites.
namespace OggFixtures {

// The player's own cache folder under the test HOME.
inline QString cacheFolder()
{
    return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/us.tolvane.player/ogg");
}

inline QStringList cacheFiles(const QString& folder = cacheFolder())
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// A tone of a different frequency on every channel, encoded by oggenc, so that a swapped or
// lost channel shows. Made once per test executable.
inline QString oggFixture(const QString& name, int channels, double seconds, int rate = 44100,
                          const QStringList& encoderArgs = {})
{
    const QString ogg = AudioFixtures::path(name + QStringLiteral(".ogg"));
    if (QFile::exists(ogg))
        return ogg;
    // Named apart from the other suites' fixtures, which share the folder.
    const QString wav = AudioFixtures::path(name + QStringLiteral("-ogg-source.wav"));
    ToneSpec spec;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.seconds = seconds;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeTone(wav, spec, [rate](int64_t frame, int channel) {
        return 0.4 * std::sin(2 * std::numbers::pi * (220.0 + 110.0 * channel) *
                              static_cast<double>(frame) / rate);
    });
    QStringList args{QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("4")};
    args << encoderArgs << wav << QStringLiteral("-o") << ogg;
    EXPECT_EQ(TestEnvironment::run(QStringLiteral("oggenc"), args), 0);
    return ogg;
}

struct Pcm {
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;
    int format = 0;
    std::vector<float> samples;
};

inline Pcm readWithSndfile(const QString& file)
{
    Pcm pcm;
    SF_INFO info{};
    const SndfilePtr sound(sf_open(QFile::encodeName(file).constData(), SFM_READ, &info));
    if (!sound)
        return pcm;
    pcm.channels = info.channels;
    pcm.rate = info.samplerate;
    pcm.frames = info.frames;
    pcm.format = info.format;
    pcm.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(sound.get(), pcm.samples.data(), info.frames);
    return pcm;
}

// A shell script standing in for the decoder helper. It runs with an empty environment: name
// programs by their full path.
inline QString executableScript(const QString& name, const QByteArray& body)
{
    const QString file = AudioFixtures::path(name);
    TestEnvironment::writeFile(file, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return file;
}

// The real decoder helper.
inline std::string helper()
{
    return OggDecoderProcess::program();
}

} // namespace OggFixtures
