#include "sourcefile.h"

#include "audiofile.h"
#include "audiosource.h"
#include "fileinfo.h"
#include "nulloutput.h"
#include "oggvorbis.h"
#include "pcmpackets.h"

#include "abandonablecall.h"
#include "audiofixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace AudioFixtures;

namespace {

// What every reader of a path made of it.
struct Readings {
    bool audioFile = false;
    bool sourceFile = false;
    bool player = false;
    bool described = false;
    bool playable = false;
    bool packets = false;
    bool vorbis = false;
    bool header = false;
};

Readings readEveryWay(const QString& file)
{
    Readings r;
    r.audioFile = static_cast<bool>(AudioFile::open(file));
    r.sourceFile = static_cast<bool>(AudioSource::openFile(file));
    r.player = static_cast<bool>(
        AudioSource::openPlayer(file, [] { return std::make_unique<NullOutput>(); }));
    r.described = AudioSource::describe(file).has_value();
    r.playable = FileInfo(file).playable;
    r.packets = PcmPackets::open(file) != nullptr;
    r.vorbis = OggVorbis::holdsVorbis(file);
    r.header = OggVorbis::header(file).has_value();
    return r;
}

// A FIFO nobody writes to hangs a plain open, and its first read when opened without blocking;
// /dev/zero never ends, nor does a file of /proc read to its end at every read. In the place of
// audio, each fails every reader, at once, by what the opened descriptor is, whatever the name
// says.
TEST(SourceFile, WhatIsNoRegularFileFailsEveryReaderAtOnce)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("not-regular"));
    const auto at = [&](const char* name) {
        return QDir(folder).filePath(QString::fromLatin1(name));
    };
    const auto bytes = [&](const char* name) { return QFile::encodeName(at(name)); };
    ASSERT_EQ(::mkfifo(bytes("pipe.wav").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(bytes("pipe.ogg").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(at("folder.flac")));
    ASSERT_EQ(::symlink("/dev/zero", bytes("zero.wav").constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", bytes("zero.ogg").constData()), 0);
    ASSERT_EQ(::symlink("/proc/self/maps", bytes("maps.wav").constData()), 0);
    ASSERT_EQ(::symlink("/proc/self/status", bytes("status.ogg").constData()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = bytes("socket.mp3");
    ASSERT_LT(socketPath.size(), static_cast<qsizetype>(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const struct {
        const char* name;
        bool regular; // the files of /proc are, but state a size of 0
    } cases[] = {{"pipe.wav", false},  {"pipe.ogg", false},  {"folder.flac", false},
                 {"zero.wav", false},  {"zero.ogg", false},  {"maps.wav", true},
                 {"status.ogg", true}, {"socket.mp3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = at(c.name);
        const auto size = callWithin(hangTimeout, [file]() -> int64_t {
            const std::shared_ptr<const SourceFile> source = SourceFile::open(file);
            return source ? source->size() : -1;
        });
        ASSERT_TRUE(size) << "the open blocked";
        EXPECT_EQ(*size, c.regular ? 0 : -1);
        const std::optional<Readings> r =
            callWithin(hangTimeout, [file] { return readEveryWay(file); });
        ASSERT_TRUE(r) << "a reader blocked";
        EXPECT_FALSE(r->audioFile);
        EXPECT_FALSE(r->sourceFile);
        EXPECT_FALSE(r->player);
        EXPECT_FALSE(r->described);
        EXPECT_FALSE(r->playable);
        EXPECT_FALSE(r->packets);
        EXPECT_FALSE(r->vorbis);
        EXPECT_FALSE(r->header);
    }
    ::close(listener);

    // The same readers take a real file under any of those names.
    const QString wav = ramp(QStringLiteral("ramp.wav"), 44100, 2, 1.5);
    const std::optional<Readings> real =
        callWithin(hangTimeout, [wav] { return readEveryWay(wav); });
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->audioFile && real->sourceFile && real->player && real->described &&
                real->playable && real->packets);
}

// Appends frames of a 16-bit stereo tone to a WAV file.
void appendFrames(const QString& file, int64_t frames)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::Append));
    const QByteArray bytes(static_cast<qsizetype>(frames * 4), '\x10');
    ASSERT_EQ(out.write(bytes), bytes.size());
}

int64_t framesRead(AudioFile& audio)
{
    std::vector<float> out(2 * 4096);
    int64_t frames = 0;
    ReadResult result;
    while ((result = audio.readInterleaved(out.data(), 4096)).status == ReadStatus::Frames)
        frames += result.frames;
    return frames;
}

int64_t packetFrames(PcmPackets& packets)
{
    int64_t frames = 0;
    for (int64_t n; (n = packets.next(4096)) > 0;)
        frames += n;
    return frames;
}

// A recording still being written states no length (its data size says 0xFFFFFFFF) and grows
// while it is read. The reads end where the file ended when it was opened, and what it measured
// then is what they find: a file that is appended to for ever would otherwise never end.
TEST(SourceFile, AFileThatGrowsWhileItIsReadEndsWhereItEndedAtTheOpen)
{
    constexpr int64_t frames = 44100;
    const QString file = craftedWave(QStringLiteral("growing.wav"), 44100, 2, frames, 0xFFFFFFFF);
    auto opened = AudioFile::open(file);
    ASSERT_TRUE(opened) << opened.errorText().toStdString();
    const std::unique_ptr<PcmPackets> packets = PcmPackets::open(file);
    ASSERT_TRUE(packets);
    EXPECT_EQ((*opened)->length(), frames);
    appendFrames(file, frames / 2);
    EXPECT_EQ(framesRead(**opened), frames);
    EXPECT_EQ((*opened)->measuredLength(), frames);
    EXPECT_EQ(packetFrames(*packets), frames);

    // Appended to all the time meanwhile, far faster than real time (up to a size that spares
    // the disk): every reader still ends, where the file ended when it opened it.
    std::atomic<bool> stop = false;
    std::jthread writer([&] {
        for (int64_t written = 0; !stop.load() && written < (int64_t(256) << 20);
             written += 16384 * 4)
            appendFrames(file, 16384);
    });
    const auto whole = callWithin(hangTimeout, [file] {
        auto audio = AudioFile::open(file);
        const bool playable = FileInfo(file).playable;
        const std::unique_ptr<PcmPackets> pcm = PcmPackets::open(file);
        if (!audio || !pcm)
            return false;
        const int64_t length = (*audio)->length();
        return playable && length > frames && framesRead(**audio) == length &&
               packetFrames(*pcm) >= frames;
    });
    stop.store(true);
    writer.join();
    QFile::remove(file);
    ASSERT_TRUE(whole) << "a read did not end";
    EXPECT_TRUE(*whole);
}

} // namespace
