/*
 * Runs the MPRIS service inside the test process and checks it in both directions. Commands come
 * in through the playerctl program or through BusProbe, a D-Bus client, and must change the
 * PlayerModel; changes made on the model must come out as property values and signals. The fixture
 * builds a model, a service on it and a probe on the service's bus name, and takes them down in
 * reverse order. The probe collects property changes and Seeked signals, so tests clear it before
 * the step they measure and sync it before they count what the model's changes sent. The bus
 * counts time in microseconds, the model in seconds.
 */
#include "mprisservice.h"
#include "openandwait.h"

#include "backgroundwork.h"
#include "localfile.h"
#include "loudness.h"
#include "loudnesscache.h"
#include "peaks.h"
#include "playermodel.h"
#include "settings.h"
#include "standardizedurl.h"

#include "bustestsupport.h"
#include "signaltone.h"
#include "taggedfiles.h"
#include "testenvironment.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QThreadPool>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

QString makeTone(const QString& folder, const QString& name, double seconds)
{
    const QString path = QDir(folder).filePath(name);
    ToneSpec spec;
    spec.seconds = seconds;
    // A fatal assertion can't be used in a function that returns a value, so a failed write is
    // reported and the test goes on.
    EXPECT_TRUE(writeTone(path, spec)) << path.toStdString();
    return path;
}

QString fileUri(const QString& path)
{
    // Fully encoded, as the service publishes it: "ten seconds.wav" ends up as
    // "ten%20seconds.wav".
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

double seconds(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

// The service in this process, with a model of its own, on the private session bus of the
// test run; driven by playerctl and by a client connection of the test's own.
class MprisServiceTest : public ::testing::Test {
protected:
    // The files are written once and shared by all tests of the suite, so a test that adds a file
    // to this folder changes what later folder scans find.
    static void SetUpTestSuite()
    {
        folder = TestEnvironment::makeFolder(QStringLiteral("mpris"));
        tenSeconds = makeTone(folder, QStringLiteral("ten seconds.wav"), 10);
        sixSeconds = makeTone(folder, QStringLiteral("six.wav"), 6);
        // Short, so that the tests of the end of a file and of looping don't have to wait long.
        shortTone = makeTone(folder, QStringLiteral("short.wav"), 0.6);
        broken = QDir(folder).filePath(QStringLiteral("broken.wav"));
        TestEnvironment::writeFile(broken, "this is no audio file at all\n");
    }

    void SetUp() override
    {
        // Removed before the model is built, so that it doesn't start from what an earlier test
        // saved.
        QFile::remove(Settings::defaultFilePath());
        model = std::make_unique<PlayerModel>();
        // Settings of an earlier test in this process may still be cached.
        model->setKeepPosition(false);
        model->setRepeatOn(false);
        service = std::make_unique<MprisService>(model.get());
        ASSERT_TRUE(service->registerOnBus());
        // Getting the plain name shows that the service of the test before has given it up. A
        // second player would be given an instance name instead.
        ASSERT_EQ(service->registeredName(), MprisService::serviceName);
        probe = std::make_unique<BusProbe>(service->registeredName(), MprisService::objectPath);
    }

    void TearDown() override
    {
        // The reverse of the order in SetUp: the service was given a plain pointer to the model,
        // so it has to go first.
        probe.reset();
        service.reset();
        model.reset();
        // Folder scans and loudness measurements may still be running. Waiting for them, and then
        // handling the events they queued, keeps their results out of the next test.
        BackgroundWork::pool()->waitForDone();
        QCoreApplication::processEvents();
    }

    // Opens and pauses at once, so that positions stay put; returns once the scan of the folder
    // that the open started has arrived (it changes CanGoNext and CanGoPrevious).
    void openPaused(const QString& path)
    {
        openAndWait(*model, QUrl::fromLocalFile(path));

        // A fatal assertion leaves only this helper, not the test that called it; the failure is
        // still recorded.
        ASSERT_TRUE(model->error().isEmpty()) << model->error().toStdString();
        model->pause();
        ASSERT_TRUE(
            waitFor([&] { return model->folderFiles().contains(QUrl::fromLocalFile(path)); }));
    }

    // One metadata value as playerctl prints it; object paths lose the quotes it adds.
    QString metadata(const QString& key)
    {
        // For the key xesam:title the format becomes "{{xesam:title}}", and playerctl replaces
        // that with the value.
        QString value = playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                                   QStringLiteral("{{%1}}").arg(key)})
                            .output;
        // Needs two characters at least, so that a single quote is not taken for both the opening
        // and the closing one.
        if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
            value = value.mid(1, value.size() - 2);
        return value;
    }

    static inline QString folder, tenSeconds, sixSeconds, shortTone, broken;
    // Members are destroyed from the last to the first, so this order also takes the probe and the
    // service down before the model.
    std::unique_ptr<PlayerModel> model;
    std::unique_ptr<MprisService> service;
    std::unique_ptr<BusProbe> probe;
};

TEST_F(MprisServiceTest, NothingLoadedReadsAsStoppedWithNoTrack)
{
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Stopped"));
    // With nothing loaded there is still a track id, the fixed one that stands for no track.
    EXPECT_EQ(metadata(QStringLiteral("mpris:trackid")), MprisService::noTrack);
    EXPECT_EQ(seconds(playerctl({QStringLiteral("position")}).output), 0.0);
}

TEST_F(MprisServiceTest, PlayerctlReadsTitleLengthUrlAndStatus)
{
    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));

    // Opening a file starts it, so no play command is needed here.
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Playing"));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("ten seconds"));
    // 10 s in microseconds.
    EXPECT_EQ(metadata(QStringLiteral("mpris:length")), QStringLiteral("10000000"));
    EXPECT_EQ(metadata(QStringLiteral("xesam:url")), fileUri(tenSeconds));
    // Only the prefix is compared, because the rest of the id differs from track to track.
    EXPECT_TRUE(metadata(QStringLiteral("mpris:trackid"))
                    .startsWith(QStringLiteral("/us/tolvane/player/")));

    model->pause();
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Paused"));
}

TEST_F(MprisServiceTest, MetadataCarriesTheLoudnessOnceMeasured)
{
    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));

    // The measurement runs in the background after the open, so the metadata is not looked at
    // before the model has a result.
    ASSERT_TRUE(
        waitFor([&] { return model->loudnessOf(standardizedPath(tenSeconds)).has_value(); }));
    // Measured a second time, apart from the model, to get the expected text.
    const std::optional<Loudness> measured = computePeaksAndLoudness(tenSeconds, 1).loudness;
    ASSERT_TRUE(measured);
    // Polled as well, since the comment on the bus can follow the model's result a little later.
    EXPECT_TRUE(waitFor(
        [&] { return metadata(QStringLiteral("xesam:comment")) == formatLoudness(*measured); }));
    model->pause();
}

TEST_F(MprisServiceTest, PositionIsTheModelsWhilePlayingAndPaused)
{
    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));

    // Waits until playback has moved on, so that a service that just answers 0 would not pass.
    ASSERT_TRUE(waitFor([&] { return model->current() > 0.3; }));

    // The position moves while playerctl runs, so its answer is held between the model's readings
    // from before and after, with 0.1 s to spare on each side.
    const double before = model->current();
    const double read = seconds(playerctl({QStringLiteral("position")}).output);
    const double after = model->current();
    EXPECT_GE(read, before - 0.1);
    EXPECT_LE(read, after + 0.1);

    model->pause();
    EXPECT_NEAR(seconds(playerctl({QStringLiteral("position")}).output), model->current(), 0.1);
}

TEST_F(MprisServiceTest, PlayPauseTogglesTheModel)
{
    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));

    ASSERT_TRUE(model->isPlaying());

    ASSERT_EQ(playerctl({QStringLiteral("play-pause")}).exitCode, 0);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Paused"));

    ASSERT_EQ(playerctl({QStringLiteral("play-pause")}).exitCode, 0);
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Playing"));
}

TEST_F(MprisServiceTest, PlayPauseAndStopDriveTheModel)
{
    probe->call(playerInterface, QStringLiteral("Play"));
    EXPECT_FALSE(model->isPlaying()) << "play with nothing loaded does nothing";

    openPaused(tenSeconds);
    probe->call(playerInterface, QStringLiteral("Play"));
    EXPECT_TRUE(model->isPlaying());
    probe->call(playerInterface, QStringLiteral("Pause"));
    EXPECT_FALSE(model->isPlaying());

    // Moves away from the start, so that the rewind done by Stop can be seen.
    model->seek(4);
    model->play();
    probe->clear();
    probe->call(playerInterface, QStringLiteral("Stop"));
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(model->current(), 0.0);
    // A single 0: Stop rewinds, and the clear above keeps the seek to 4 s out of the list.
    EXPECT_EQ(probe->seeked, QList<qlonglong>{0});
}

TEST_F(MprisServiceTest, PositionCommandSeeksTheModelAndSignalsSeeked)
{
    openPaused(tenSeconds);
    probe->clear();

    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("3")}).exitCode, 0);
    // Paused, so the position must be exactly the 3 s that was asked for. The signal below reports
    // the same place as 3000000.
    EXPECT_DOUBLE_EQ(model->current(), 3.0);
    EXPECT_NEAR(seconds(playerctl({QStringLiteral("position")}).output), 3.0, 0.1);
    probe->sync();
    EXPECT_EQ(probe->seeked, QList<qlonglong>{3000000});
}

TEST_F(MprisServiceTest, SeekMovesByTheOffsetWithinTheFile)
{
    openPaused(tenSeconds);
    model->seek(2);
    probe->clear();

    // The offset is relative: 1500000 µs from 2 s gives 3.5 s.
    probe->call(playerInterface, QStringLiteral("Seek"), {qlonglong(1500000)});
    EXPECT_DOUBLE_EQ(model->current(), 3.5);
    // The smallest and the largest 64-bit offsets reach far past both ends; the position must stop
    // at 0 and at the duration.
    probe->call(playerInterface, QStringLiteral("Seek"), {std::numeric_limits<qlonglong>::min()});
    EXPECT_DOUBLE_EQ(model->current(), 0.0);
    probe->call(playerInterface, QStringLiteral("Seek"), {std::numeric_limits<qlonglong>::max()});
    EXPECT_DOUBLE_EQ(model->current(), model->duration());
    // The signals carry the positions reached, not the offsets asked for. Adding 0.5 before the
    // cast rounds to the nearest microsecond, as the cast alone would cut the fraction off.
    EXPECT_EQ(probe->seeked,
              (QList<qlonglong>{3500000, 0, qlonglong(model->duration() * 1e6 + 0.5)}));
}

TEST_F(MprisServiceTest, SetPositionIgnoresStaleTrackIdsAndClampsOutOfRange)
{
    openPaused(sixSeconds);
    // Kept from the first file, to be sent later when another track is loaded.
    const QDBusObjectPath first(metadata(QStringLiteral("mpris:trackid")));
    openPaused(tenSeconds);
    const QDBusObjectPath current(metadata(QStringLiteral("mpris:trackid")));
    ASSERT_NE(first.path(), current.path()) << "each open is a new track";
    model->seek(1);

    // A client can send this when the track has changed behind its back. The call is answered
    // normally, but the position stays at 1 s and not at the 5 s it asks for.
    const QList<QVariant> stale{QVariant::fromValue(first), qlonglong(5000000)};
    EXPECT_EQ(probe->call(playerInterface, QStringLiteral("SetPosition"), stale).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_DOUBLE_EQ(model->current(), 1.0);

    // The requested position is in microseconds, the expected one in seconds.
    struct Case {
        qlonglong requested;
        double expected;
    };
    // Positions before the start or past the end are moved to the nearest end of the 10 s file.
    // The last case, 2.5 s, lies inside it and shows that the current id is accepted as such.
    for (const Case& c : {Case{-4000000, 0.0}, Case{60000000, 10.0},
                          Case{std::numeric_limits<qlonglong>::max(), 10.0}, Case{2500000, 2.5}}) {
        probe->call(playerInterface, QStringLiteral("SetPosition"),
                    {QVariant::fromValue(current), c.requested});
        EXPECT_NEAR(model->current(), c.expected, 0.001) << c.requested;
    }
}

TEST_F(MprisServiceTest, LoopStatusFollowsAndSetsRepeat)
{
    openPaused(tenSeconds);
    // Repeat has two states on the bus: "None" when it is off and "Track" when it is on.
    EXPECT_EQ(playerctl({QStringLiteral("loop")}).output, QStringLiteral("None"));

    ASSERT_EQ(playerctl({QStringLiteral("loop"), QStringLiteral("Track")}).exitCode, 0);
    EXPECT_TRUE(model->repeatOn());
    EXPECT_EQ(playerctl({QStringLiteral("loop")}).output, QStringLiteral("Track"));

    // Now the other direction: a change made on the model has to be announced.
    probe->clear();
    model->setRepeatOn(false);
    probe->sync();
    // One signal that carries just this property, so clients are not told of values that stayed
    // the same.
    ASSERT_EQ(probe->changes.size(), 1);
    EXPECT_EQ(probe->changes[0],
              (QVariantMap{{QStringLiteral("LoopStatus"), QStringLiteral("None")}}));
    EXPECT_EQ(playerctl({QStringLiteral("loop")}).output, QStringLiteral("None"));
}

TEST_F(MprisServiceTest, OpenUriOpensTheFileAsANewTrack)
{
    openPaused(sixSeconds);
    const QString before = metadata(QStringLiteral("mpris:trackid"));

    const ChildResult opened = playerctl({QStringLiteral("open"), fileUri(tenSeconds)});
    ASSERT_EQ(opened.exitCode, 0) << opened.errors.toStdString();
    EXPECT_EQ(model->url(), QUrl::fromLocalFile(tenSeconds));
    // The file before was paused, so it is the open that starts playback. There is no wait before
    // these checks: the call may only be answered once the open has ended.
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("ten seconds"));
    EXPECT_NE(metadata(QStringLiteral("mpris:trackid")), before);
}

// A Latin-1 name arrives percent-encoded ("caf%E9.wav"): the file with exactly those bytes opens.
TEST_F(MprisServiceTest, OpenUriOfANameThatIsNotUtf8OpensThatFile)
{
    // The lone byte E9 is not valid UTF-8, so the path is put together as bytes and not as a
    // QString.
    const QByteArray latin1 = QFile::encodeName(folder) + "/caf\xE9.wav";
    // The tone writer takes a QString path, so the file is first written under an ordinary name
    // and then renamed by its bytes.
    const QString source = makeTone(folder, QStringLiteral("latin1-source.wav"), 3);
    ASSERT_EQ(::rename(QFile::encodeName(source).constData(), latin1.constData()), 0);
    // The slash is left out of the encoding so that the path keeps its parts, while the byte E9
    // becomes "%E9".
    const QString uri =
        QStringLiteral("file://") + QString::fromLatin1(latin1.toPercentEncoding("/"));
    ASSERT_TRUE(uri.endsWith(QLatin1String("/caf%E9.wav"))) << uri.toStdString();

    const ChildResult opened = playerctl({QStringLiteral("open"), uri});
    ASSERT_EQ(opened.exitCode, 0) << opened.errors.toStdString();
    // Compared as bytes, since decoding the name to text could make different names look the same.
    EXPECT_EQ(LocalFile::bytes(model->url()), latin1);
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->duration(), 3, 0.01);
    // The same URI comes back, so a client can pass it on or open it again.
    EXPECT_EQ(metadata(QStringLiteral("xesam:url")), uri);
}

TEST_F(MprisServiceTest, OpenUriRefusesWhatIsNotALocalFileAndKeepsPlaying)
{
    openAndWait(*model, QUrl::fromLocalFile(sixSeconds));

    struct Case {
        QString uri;
        QString error;
    };
    const QString notSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
    const QString notFound = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");
    // Another scheme, a file on another host, text that is no URI and an empty string are all not
    // supported. A missing file is a valid local URI and gets an error of its own.
    for (const Case& c : {
             Case{QStringLiteral("https://example.com/song.mp3"), notSupported},
             Case{QStringLiteral("file://elsewhere") + tenSeconds, notSupported},
             Case{QStringLiteral("not a uri at all %%"), notSupported},
             Case{QString(), notSupported},
             Case{fileUri(folder + QStringLiteral("/missing.wav")), notFound},
         }) {
        const QDBusMessage reply = probe->call(playerInterface, QStringLiteral("OpenUri"), {c.uri});
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.uri.toStdString();
        EXPECT_EQ(reply.errorName(), c.error) << c.uri.toStdString();
        // The refusal comes before the model is asked to open anything, so the loaded file plays
        // on.
        EXPECT_EQ(model->url(), QUrl::fromLocalFile(sixSeconds));
        EXPECT_TRUE(model->isPlaying());
    }
}

// A broken file, and what is no regular file at all: a folder, a FIFO (whose open would wait
// for a writer for good) and a device that never ends. Each fails at once as the model fails.
TEST_F(MprisServiceTest, OpenUriOfAnUnplayableFileTakesTheModelsFailurePath)
{
    const QString fifo = folder + QStringLiteral("/pipe.wav");
    // Nothing in this test writes to the FIFO, so an attempt to open it for reading in the plain
    // way would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A folder whose name ends like an audio file's, so the name alone can't tell that it is
    // unplayable.
    const QString subfolder = TestEnvironment::makeFolder(QStringLiteral("a folder.wav"));
    for (const QString& path : {broken, subfolder, fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        // Each round starts with a file that plays, so that the empty URL and the stopped status
        // are seen to come from the failure.
        openAndWait(*model, QUrl::fromLocalFile(sixSeconds));

        const QDBusMessage reply =
            probe->call(playerInterface, QStringLiteral("OpenUri"), {fileUri(path)});

        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
        // For the broken file this reads: can't play “broken.wav”. The client gets the same text
        // as the model's own error.
        EXPECT_EQ(reply.errorMessage(), QStringLiteral("can't play \u201C") +
                                            QFileInfo(path).fileName() + QStringLiteral("\u201D"));
        EXPECT_EQ(model->error(), reply.errorMessage());
        // Unlike a refused URI, a failed open leaves nothing loaded.
        EXPECT_TRUE(model->url().isEmpty());
        EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Stopped"));
    }
    // The folder is shared with the other tests, which scan it when they open a file.
    QFile::remove(fifo);
}

TEST_F(MprisServiceTest, WrongArgumentTypesAreAnsweredWithErrors)
{
    openPaused(tenSeconds);
    // Paused at a known place, so that any call that got through would show in the checks at the
    // end.
    model->seek(1);
    struct Case {
        QString method;
        QList<QVariant> args;
    };
    // Covers wrong types, a missing argument, one too many, and two names that are not methods of
    // the interface. Seek with 2.5 must fail and not be rounded to a whole number.
    for (const Case& c : {
             Case{QStringLiteral("SetPosition"), {QStringLiteral("/x"), QStringLiteral("3")}},
             Case{QStringLiteral("SetPosition"), {qlonglong(3000000)}},
             Case{QStringLiteral("Seek"), {QStringLiteral("forward")}},
             Case{QStringLiteral("Seek"), {2.5}},
             Case{QStringLiteral("OpenUri"), {42}},
             Case{QStringLiteral("PlayPause"), {true}},
             Case{QStringLiteral("Shuffle"), {}},
             Case{QStringLiteral("setLoopStatus"), {QStringLiteral("Track")}},
         }) {
        const QDBusMessage reply = probe->call(playerInterface, c.method, c.args);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.method.toStdString();
    }
    // Read-only properties refuse writes.
    for (const auto& [property, value] :
         {std::pair{QStringLiteral("Position"), QVariant(qlonglong(0))},
          std::pair{QStringLiteral("Metadata"), QVariant(QVariantMap())},
          std::pair{QStringLiteral("PlaybackStatus"), QVariant(QStringLiteral("Playing"))}}) {
        // The error has to come from the property's access, since the values sent have plausible
        // types.
        const QDBusMessage reply = probe->set(playerInterface, property, value);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << property.toStdString();
    }
    // Values the loop status cannot take leave it as it is.
    for (const QVariant& value : {QVariant(7), QVariant(QStringLiteral("Sometimes")),
                                  QVariant(QStringLiteral("Playlist")), QVariant(true)}) {
        // The reply is not checked, only that the value stays. "Playlist" is a loop status that
        // MPRIS knows, but this player repeats a single file only, so it is turned down as well.
        probe->set(playerInterface, QStringLiteral("LoopStatus"), value);
        EXPECT_EQ(probe->get(playerInterface, QStringLiteral("LoopStatus")).toString(),
                  QStringLiteral("None"))
            << value.toString().toStdString();
    }
    // After all these calls and writes, the model is still where the setup put it.
    EXPECT_FALSE(model->repeatOn());
    EXPECT_DOUBLE_EQ(model->current(), 1.0);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Paused"));
}

TEST_F(MprisServiceTest, RootPropertiesDescribeThePlayer)
{
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("Identity")).toString(),
              QStringLiteral("tolvane player"));
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("DesktopEntry")).toString(),
              QStringLiteral("us.tolvane.player"));
    // Compared as a QVariant, so the type counts as well as the value: a missing property would
    // not pass for false.
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("HasTrackList")), QVariant(false));
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("SupportedUriSchemes")).toStringList(),
              QStringList{QStringLiteral("file")});
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("SupportedMimeTypes")).toStringList(),
              MprisService::supportedMimeTypes());
    // False as long as no handler is set; the test of Raise and Quit shows both turning true.
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("CanRaise")), QVariant(false));
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("CanQuit")), QVariant(false));

    for (const char* name : {"CanPlay", "CanPause", "CanSeek", "CanControl"})
        EXPECT_EQ(probe->get(playerInterface, QString::fromLatin1(name)), QVariant(true)) << name;
    // With nothing loaded there is no folder to step through.
    for (const char* name : {"CanGoNext", "CanGoPrevious"})
        EXPECT_EQ(probe->get(playerInterface, QString::fromLatin1(name)), QVariant(false)) << name;
    // The lowest and highest rate are both 1, which tells clients that the speed can't be changed.
    for (const char* name : {"Rate", "MinimumRate", "MaximumRate"})
        EXPECT_EQ(probe->get(playerInterface, QString::fromLatin1(name)), QVariant(1.0)) << name;
}

TEST_F(MprisServiceTest, SupportedMimeTypesAreTheDesktopFilesTypes)
{
    // Read from the source tree, so the list in the code and the one in the packaged desktop file
    // can't drift apart unnoticed.
    QFile desktop(QStringLiteral(TOLVANE_SOURCE_DIR "/packaging/us.tolvane.player.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList types;
    while (!desktop.atEnd()) {
        const QString line = QString::fromUtf8(desktop.readLine()).trimmed();
        // "MimeType=" is nine characters long, so mid(9) leaves the list of types.
        if (line.startsWith(QLatin1String("MimeType=")))
            types = line.mid(9).split(u';');
    }
    // A list that ends in a semicolon gives an empty last part, which is no type.
    types.removeAll(QString());
    ASSERT_FALSE(types.isEmpty());
    const QStringList supported = MprisService::supportedMimeTypes();
    // Compared as sets, because the order of the types may differ between the two.
    EXPECT_EQ(QSet<QString>(types.begin(), types.end()),
              QSet<QString>(supported.begin(), supported.end()));
}

TEST_F(MprisServiceTest, RaiseAndQuitRunTheirHandlers)
{
    int raised = 0;
    int quit = 0;
    service->setRaiseHandler([&] { ++raised; });
    service->setQuitHandler([&] { ++quit; });
    // Setting the handlers is enough to turn both properties true; the service was already on the
    // bus.
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("CanRaise")), QVariant(true));
    EXPECT_EQ(probe->get(rootInterface, QStringLiteral("CanQuit")), QVariant(true));

    probe->call(rootInterface, QStringLiteral("Raise"));
    // The raise handler has run by the time the call is answered.
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(probe->call(rootInterface, QStringLiteral("Quit")).type(),
              QDBusMessage::ReplyMessage);
    // Quit is waited for: its reply comes first, and the handler may run after it. That way the
    // client gets its answer before the player goes.
    EXPECT_TRUE(waitFor([&] { return quit == 1; }));
}

TEST_F(MprisServiceTest, RateZeroPausesAndOtherRatesChangeNothing)
{
    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));

    // A rate the player can't take is dropped without effect: playback goes on and the property
    // still reads 1.
    probe->set(playerInterface, QStringLiteral("Rate"), 2.0);
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("Rate")), QVariant(1.0));
    // MPRIS lets a client set the rate to 0 in place of a pause, so this one value does something.
    // The rate itself still reads 1 afterwards.
    probe->set(playerInterface, QStringLiteral("Rate"), 0.0);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("Rate")), QVariant(1.0));
}

TEST_F(MprisServiceTest, VolumeIsTheStreamsOwnAtTheSoundServer)
{
    // The test looks at a real stream in a sound server, so it is skipped where the variable that
    // names the test sink is not set.
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));
    // The stream appears at the server some time after the open, and there is no volume to read
    // there until then.
    ASSERT_TRUE(waitFor([] { return sinkInput(QStringLiteral("ten seconds")).index >= 0; }));
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("Volume")), QVariant(1.0));
    EXPECT_EQ(seconds(playerctl({QStringLiteral("volume")}).output), 1.0);
    // From here on, the signals of the two volume changes are collected.
    probe->clear();

    ASSERT_EQ(playerctl({QStringLiteral("volume"), QStringLiteral("0.5")}).exitCode, 0);
    // The server has to show 50 %, not only the model: the volume is set on the stream itself.
    EXPECT_TRUE(
        waitFor([] { return sinkInput(QStringLiteral("ten seconds")).volumePercent == 50; }));
    EXPECT_EQ(model->volume(), 0.5);
    EXPECT_TRUE(model->isPlaying());

    // A mixer's change comes back, as a change of the property.
    const SinkInput stream = sinkInput(QStringLiteral("ten seconds"));
    // Changes the stream's volume from outside the player, as a mixer would.
    ASSERT_EQ(
        runChild(QStringLiteral("pactl"), {QStringLiteral("set-sink-input-volume"),
                                           QString::number(stream.index), QStringLiteral("30%")})
            .exitCode,
        0);
    // The model learns of the change from the server, some time after pactl has ended.
    EXPECT_TRUE(waitFor([&] { return std::abs(model->volume() - 0.3) < 0.001; }));
    EXPECT_NEAR(seconds(playerctl({QStringLiteral("volume")}).output), 0.3, 0.001);
    probe->sync();
    QList<double> signalled;
    // Other properties can change in the meantime, the metadata when the loudness arrives for one,
    // so only signals with a volume are kept.
    for (const QVariantMap& changed : probe->changes) {
        if (changed.contains(QStringLiteral("Volume")))
            signalled.append(changed.value(QStringLiteral("Volume")).toDouble());
    }
    // One signal for each change: 0.5 set through the bus and 0.3 set in the mixer. A repeated
    // value would make the list longer.
    ASSERT_EQ(signalled.size(), 2);
    EXPECT_EQ(signalled[0], 0.5);
    EXPECT_NEAR(signalled[1], 0.3, 0.001);

    // The next file's stream starts at it; a negative volume is silence.
    openAndWait(*model, QUrl::fromLocalFile(sixSeconds));
    // The volume outlives its stream: the new file's stream takes over the 30 % that was set on
    // the one before.
    EXPECT_TRUE(waitFor([] { return sinkInput(QStringLiteral("six")).volumePercent == 30; }));
    probe->set(playerInterface, QStringLiteral("Volume"), -2.0);
    EXPECT_TRUE(waitFor([] { return sinkInput(QStringLiteral("six")).volumePercent == 0; }));
    // The property reads 0, not the -2 that was written.
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("Volume")), QVariant(0.0));
    model->pause();
}

TEST_F(MprisServiceTest, EachPublicationSendsOneSignalWithWhatChanged)
{
    // Alone in its folder: the folder's scan changes nothing that is signalled.
    const QString alone = makeTone(TestEnvironment::makeFolder(QStringLiteral("alone")),
                                   QStringLiteral("ten seconds.wav"), 10);
    // Measured before: its loudness is in the first publication, and no later one.
    const std::optional<Loudness> measured = computePeaksAndLoudness(alone, 1).loudness;
    ASSERT_TRUE(measured);
    // Stored before the open, so the service finds the loudness at once and has no reason for a
    // second metadata signal.
    LoudnessCache::shared().store(standardizedPath(alone), alone, *measured);
    openAndWait(*model, QUrl::fromLocalFile(alone));

    probe->sync();
    ASSERT_EQ(probe->changes.size(), 1) << "open then play publish once";
    // Exactly these two: with no other file in the folder, the properties for next and previous
    // stay false and are left out.
    EXPECT_EQ(QSet<QString>(probe->changes[0].keyBegin(), probe->changes[0].keyEnd()),
              (QSet<QString>{QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus")}));
    // The metadata is a map inside the changed-properties map and arrives still packed, so it has
    // to be unpacked with qdbus_cast.
    const QVariantMap metadata = qdbus_cast<QVariantMap>(probe->changes[0].value("Metadata"));
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(),
              QStringLiteral("ten seconds"));
    EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 10000000);
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:url")).toString(), fileUri(alone));
    // The comment is a list of strings on the bus, even with one entry.
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:comment")).toStringList(),
              QStringList{formatLoudness(*measured)});
    EXPECT_TRUE(metadata.value(QStringLiteral("mpris:trackid"))
                    .value<QDBusObjectPath>()
                    .path()
                    .startsWith(QStringLiteral("/us/tolvane/player/")));

    probe->clear();
    model->pause();
    probe->sync();
    // The metadata did not change with the pause, so it is not sent again.
    ASSERT_EQ(probe->changes.size(), 1);
    EXPECT_EQ(probe->changes[0],
              (QVariantMap{{QStringLiteral("PlaybackStatus"), QStringLiteral("Paused")}}));

    probe->clear();
    model->seek(5);
    probe->sync();
    EXPECT_TRUE(probe->changes.isEmpty()) << "a seek while paused changes no property";

    probe->clear();
    // A failed open changes the status and the metadata together, and that must be one signal too.
    openAndWait(*model, QUrl::fromLocalFile(broken));

    probe->sync();
    ASSERT_EQ(probe->changes.size(), 1);
    EXPECT_EQ(probe->changes[0].value(QStringLiteral("PlaybackStatus")).toString(),
              QStringLiteral("Stopped"));
    // The client is told that the old track is gone, as the id changes to the one for no track.
    EXPECT_EQ(qdbus_cast<QVariantMap>(probe->changes[0].value("Metadata"))
                  .value(QStringLiteral("mpris:trackid"))
                  .value<QDBusObjectPath>()
                  .path(),
              MprisService::noTrack);
}

TEST_F(MprisServiceTest, SeekedFollowsSeeksSkipsAndRestarts)
{
    openPaused(tenSeconds);
    probe->clear();

    model->seek(4);
    model->skip(5);
    model->skip(-15);
    model->seek(7);
    model->restart();
    probe->sync();

    // The signals give the places reached: 4 s, then 9 s after the skip by 5. Skipping back 15
    // from there would be -6 s and stops at 0. The restart gives the last 0.
    EXPECT_EQ(probe->seeked, (QList<qlonglong>{4000000, 9000000, 0, 7000000, 0}));
}

TEST_F(MprisServiceTest, SeekedFollowsAnOpenAtAKeptPosition)
{
    // With this on, the next file starts at the same fraction of its length as the one before.
    model->setKeepPosition(true);
    openPaused(tenSeconds);
    model->seek(5);
    probe->clear();

    openAndWait(*model, QUrl::fromLocalFile(sixSeconds));

    probe->sync();

    ASSERT_EQ(probe->seeked.size(), 1);
    // 5 s of 10 is half way, so the 6 s file starts at 3 s, which is 3000000 µs. The tolerance is
    // 0.03 s.
    EXPECT_NEAR(static_cast<double>(probe->seeked[0]), 3000000, 30000);
}

// The setup has turned the kept position off, so the new file starts at 0 although the one before
// was at 5 s. Clients expect a new track to start there, so nothing needs to be signalled.
TEST_F(MprisServiceTest, OpenFromTheStartSendsNoSeeked)
{
    openPaused(tenSeconds);
    model->seek(5);
    probe->clear();

    openAndWait(*model, QUrl::fromLocalFile(sixSeconds));

    probe->sync();

    EXPECT_TRUE(probe->seeked.isEmpty());
}

TEST_F(MprisServiceTest, SeekedFollowsTheRewindAtTheEndAndEachLoop)
{
    openAndWait(*model, QUrl::fromLocalFile(shortTone));

    // With repeat off, the file stops by itself at its end after 0.6 s.
    ASSERT_TRUE(waitFor([&] { return !model->isPlaying(); }));
    probe->sync();
    ASSERT_FALSE(probe->seeked.isEmpty());
    // The rewind to the start is signalled, and the file stays loaded: the status below is
    // "Paused", not "Stopped".
    EXPECT_EQ(probe->seeked.last(), 0);
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Paused"));

    // Set while the file rests at its start, so playing from here runs into the end and begins
    // again.
    model->setRepeatOn(true);
    probe->clear();
    model->play();
    // Two loops of 0.6 s while still playing.
    EXPECT_TRUE(waitFor([&] {
        // Synced on each try, as the signals of the loops arrive while the test is waiting.
        probe->sync();
        return probe->seeked.size() >= 2;
    }));
    EXPECT_TRUE(model->isPlaying());
}

TEST_F(MprisServiceTest, PlayingOnPausingAndResumingSendNoSeeked)
{
    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));

    ASSERT_TRUE(waitFor([&] { return model->current() > 0.6; }));
    model->pause();
    // Pausing and resuming in one go could be published as a single change. Waiting for the pause
    // on the bus makes sure that both steps are really seen by the service.
    ASSERT_TRUE(waitFor([] {
        return playerctl({QStringLiteral("status")}).output == QLatin1String("Paused");
    })) << "the pause did not reach the bus";
    model->play();
    ASSERT_TRUE(waitFor([&] { return model->current() > 0.9; }));
    probe->sync();
    // The position moved only as playback moves it, which clients work out for themselves, so no
    // jump may be reported.
    EXPECT_TRUE(probe->seeked.isEmpty());
}

TEST_F(MprisServiceTest, ReopeningTheShownFileKeepsItsTrackAndSignalsTheJump)
{
    openPaused(tenSeconds);
    model->seek(5);
    // Its loudness, measured with the peaks, is published when it comes: before the count.
    ASSERT_TRUE(waitFor([&] { return !metadata(QStringLiteral("xesam:comment")).isEmpty(); }));
    const QString track = metadata(QStringLiteral("mpris:trackid"));
    // Synced before the clear, so that signals still under way from the seek and the loudness are
    // dropped with the rest.
    probe->sync();
    probe->clear();

    openAndWait(*model, QUrl::fromLocalFile(tenSeconds));

    probe->sync();

    // Opening the file that is already shown makes no new track, so clients keep what they know of
    // it.
    EXPECT_EQ(metadata(QStringLiteral("mpris:trackid")), track);
    // The track id stays the same, so this signal is what tells clients that the position went
    // from 5 s back to 0.
    EXPECT_EQ(probe->seeked, QList<qlonglong>{0});
    // The metadata is the same as before and is left out; only the status went from paused to
    // playing.
    ASSERT_EQ(probe->changes.size(), 1);
    EXPECT_EQ(probe->changes[0],
              (QVariantMap{{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")}}));
}

TEST_F(MprisServiceTest, ExportsNothingButTheMprisMembers)
{
    // Asks the service to describe itself in XML, which lists everything that a client could
    // reach.
    const QDBusMessage reply = probe->call(QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                           QStringLiteral("Introspect"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    QMap<QString, QSet<QString>> members;
    int childNodes = 0;
    QString interface;
    QXmlStreamReader xml(reply.arguments().first().toString());
    while (!xml.atEnd()) {
        // Only opening tags carry names. As they come in document order, the last interface seen
        // is the one that a member belongs to.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString tag = xml.name().toString();
        const QString name = xml.attributes().value(QStringLiteral("name")).toString();
        // The outermost node has no name here, so one with a name is a child object.
        if (tag == QLatin1String("node") && !name.isEmpty()) {
            ++childNodes;
        } else if (tag == QLatin1String("interface")) {
            interface = name;
            // Creates the entry even if no member follows, so that an empty interface is noticed
            // too.
            members[interface];
        } else if (tag == QLatin1String("method") || tag == QLatin1String("signal")) {
            members[interface].insert(tag + u' ' + name);
        } else if (tag == QLatin1String("property")) {
            // The type and the access are part of the entry, as in "property Rate d readwrite", so
            // a property that becomes writable fails the test.
            members[interface].insert(tag + u' ' + name + u' ' +
                                      xml.attributes().value(QStringLiteral("type")).toString() +
                                      u' ' +
                                      xml.attributes().value(QStringLiteral("access")).toString());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Compared for equality, so an extra interface fails as well as a missing one. The D-Bus ones
    // are the standard interfaces that come with an exported object.
    EXPECT_EQ(
        QSet<QString>(members.keyBegin(), members.keyEnd()),
        (QSet<QString>{"org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Properties",
                       "org.freedesktop.DBus.Peer", rootInterface, playerInterface}));
    EXPECT_EQ(members[rootInterface],
              (QSet<QString>{"method Quit", "method Raise", "property CanQuit b read",
                             "property CanRaise b read", "property DesktopEntry s read",
                             "property HasTrackList b read", "property Identity s read",
                             "property SupportedMimeTypes as read",
                             "property SupportedUriSchemes as read"}));
    // A slot or property that slips into the exported interface shows up here as an extra entry.
    EXPECT_EQ(members[playerInterface], (QSet<QString>{"method Next",
                                                       "method OpenUri",
                                                       "method Pause",
                                                       "method Play",
                                                       "method PlayPause",
                                                       "method Previous",
                                                       "method Seek",
                                                       "method SetPosition",
                                                       "method Stop",
                                                       "signal Seeked",
                                                       "property CanControl b read",
                                                       "property CanGoNext b read",
                                                       "property CanGoPrevious b read",
                                                       "property CanPause b read",
                                                       "property CanPlay b read",
                                                       "property CanSeek b read",
                                                       "property LoopStatus s readwrite",
                                                       "property MaximumRate d read",
                                                       "property Metadata a{sv} read",
                                                       "property MinimumRate d read",
                                                       "property PlaybackStatus s read",
                                                       "property Position x read",
                                                       "property Rate d readwrite",
                                                       "property Volume d readwrite"}));
    EXPECT_EQ(childNodes, 0) << "no child objects";
}

// The media keys step through the folder as the arrow keys do: the same kept position, and
// nothing past either end.
TEST_F(MprisServiceTest, NextAndPreviousStepTheFolderAndCanGoSaysWhere)
{
    // A folder of its own with numbered names, so the order of the files is fixed and the second
    // has one on either side.
    const QString steps = TestEnvironment::makeFolder(QStringLiteral("steps"));
    const QString first = makeTone(steps, QStringLiteral("1 first.wav"), 10);
    const QString second = makeTone(steps, QStringLiteral("2 second.wav"), 6);
    const QString third = makeTone(steps, QStringLiteral("3 third.wav"), 8);
    model->setKeepPosition(true);
    openPaused(second);
    // openPaused has waited for the folder's scan, and without its result neither direction would
    // be known yet.
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("CanGoNext")), QVariant(true));
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("CanGoPrevious")), QVariant(true));
    model->seek(3);
    probe->clear();

    ASSERT_EQ(playerctl({QStringLiteral("next")}).exitCode, 0);
    ASSERT_TRUE(openEnded(*model));
    EXPECT_EQ(model->url(), QUrl::fromLocalFile(third));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("3 third"));
    // 3 s of 6 is half, which in the 8 s file is 4 s. The tolerance allows for the playback since
    // the open.
    EXPECT_NEAR(model->current(), 4.0, 0.05) << "half way, as in the file before";
    EXPECT_TRUE(model->isPlaying());
    probe->sync();
    ASSERT_FALSE(probe->changes.isEmpty());
    // The third file is the last, so only this flag changes. Going back was possible before and
    // still is, so that property is not sent.
    EXPECT_EQ(probe->changes[0].value(QStringLiteral("CanGoNext")), QVariant(false));
    EXPECT_FALSE(probe->changes[0].contains(QStringLiteral("CanGoPrevious")));

    // At the end, Next does nothing.
    model->pause();
    // The call is answered normally even though there is nowhere to go.
    EXPECT_EQ(probe->call(playerInterface, QStringLiteral("Next")).type(),
              QDBusMessage::ReplyMessage);
    // No open may have been started, not even one of the same file.
    EXPECT_TRUE(model->opening().isEmpty());
    EXPECT_EQ(model->url(), QUrl::fromLocalFile(third));

    // Two steps in a row with no wait for an open between them. Both have to count: from the third
    // file they lead to the first, even if the second file is still being opened.
    ASSERT_EQ(playerctl({QStringLiteral("previous")}).exitCode, 0);
    ASSERT_EQ(playerctl({QStringLiteral("previous")}).exitCode, 0);
    ASSERT_TRUE(openEnded(*model));
    EXPECT_EQ(model->url(), QUrl::fromLocalFile(first));
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("CanGoNext")), QVariant(true));
    EXPECT_EQ(probe->get(playerInterface, QStringLiteral("CanGoPrevious")), QVariant(false));
    model->pause();
}

// Artist, album and cover come from the file's tags; the title stays the file's name. A
// cover two files share is one file in the cache.
TEST_F(MprisServiceTest, MetadataCarriesTheTagsAndTheCover)
{
    const QString tagged = TestEnvironment::makeFolder(QStringLiteral("tagged"));
    const QString mp3 = QDir(tagged).filePath(QStringLiteral("take one.mp3"));
    const QString flac = QDir(tagged).filePath(QStringLiteral("take two.flac"));
    const QString bare = QDir(tagged).filePath(QStringLiteral("take three.flac"));
    // Both covers are given as "red", but the MP3 holds a JPEG and the FLAC a PNG, so their bytes
    // differ.
    ASSERT_TRUE(TaggedFiles::make(mp3, QStringLiteral("Ana Example"), QStringLiteral("Demos"),
                                  QStringLiteral("red")));
    ASSERT_TRUE(TaggedFiles::make(flac, QStringLiteral("Bo Example"), QStringLiteral("Mixes"),
                                  QStringLiteral("red")));
    ASSERT_TRUE(TaggedFiles::make(bare, {}, {}, {}));

    openAndWait(*model, QUrl::fromLocalFile(mp3));
    // The tags are read in the background, so the artist can come later than the title.
    ASSERT_TRUE(waitFor(
        [&] { return metadata(QStringLiteral("xesam:artist")) == QLatin1String("Ana Example"); }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:album")), QStringLiteral("Demos"));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("take one"));
    // playerctl prints everything as text, so the artist's type, a list of strings, is checked on
    // the raw property.
    const QVariantMap shown =
        qdbus_cast<QVariantMap>(probe->get(playerInterface, QStringLiteral("Metadata")));
    EXPECT_EQ(shown.value(QStringLiteral("xesam:artist")).toStringList(),
              QStringList{QStringLiteral("Ana Example")});
    const QUrl art(shown.value(QStringLiteral("mpris:artUrl")).toString());
    ASSERT_TRUE(art.isLocalFile()) << art.toString().toStdString();
    // The cache follows XDG_CACHE_HOME, so the covers are looked for below the folder that it
    // names.
    const QString cacheFolder =
        qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/us.tolvane.player/art");
    EXPECT_EQ(QFileInfo(art.toLocalFile()).path(), cacheFolder);
    // The JPEG the file holds, as it is there.
    QFile picture(art.toLocalFile());
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_TRUE(picture.readAll().startsWith("\xFF\xD8\xFF"));

    openAndWait(*model, QUrl::fromLocalFile(flac));
    ASSERT_TRUE(waitFor(
        [&] { return metadata(QStringLiteral("xesam:artist")) == QLatin1String("Bo Example"); }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:album")), QStringLiteral("Mixes"));
    const QString pngArt = metadata(QStringLiteral("mpris:artUrl"));
    EXPECT_TRUE(pngArt.endsWith(QLatin1String(".png"))) << pngArt.toStdString();
    const QStringList stored = QDir(cacheFolder).entryList(QDir::Files);
    // Two files for two different pictures. The count includes everything in the folder, so no
    // other test may leave a cover there.
    EXPECT_EQ(stored.size(), 2) << stored.join(u' ').toStdString();

    // Reopened, the same cover is not written again.
    openAndWait(*model, QUrl::fromLocalFile(mp3));
    ASSERT_TRUE(waitFor(
        [&] { return metadata(QStringLiteral("xesam:artist")) == QLatin1String("Ana Example"); }));
    // The names are compared, so a copy of the cover stored under a new name would be noticed.
    EXPECT_EQ(QDir(cacheFolder).entryList(QDir::Files), stored);

    // A file without tags shows none, nor those of the file before.
    openAndWait(*model, QUrl::fromLocalFile(bare));
    ASSERT_TRUE(waitFor(
        [&] { return metadata(QStringLiteral("xesam:title")) == QLatin1String("take three"); }));
    // A missing tag can't be waited for. Once the background work is done and the probe synced, no
    // late result can still add one.
    BackgroundWork::pool()->waitForDone();
    probe->sync();
    const QVariantMap plain =
        qdbus_cast<QVariantMap>(probe->get(playerInterface, QStringLiteral("Metadata")));
    // The keys have to be absent and not just empty, so clients don't show a blank artist or a
    // broken cover.
    for (const char* key : {"xesam:artist", "xesam:album", "mpris:artUrl"})
        EXPECT_FALSE(plain.contains(QString::fromLatin1(key))) << key;
    model->pause();
}

TEST_F(MprisServiceTest, ASecondPlayerTakesAnInstanceName)
{
    PlayerModel otherModel;
    // Declared after its model, so it is destroyed before it.
    MprisService other(&otherModel);
    // A bus name belongs to a connection. With a second connection of its own, this service looks
    // to the bus like another process that asks for the name the fixture's service holds.
    ASSERT_TRUE(other.registerOnBus(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"))));
    // Registering still succeeds: the taken name is not an error, and the service goes by the
    // plain name with an added ".instance" part.
    EXPECT_TRUE(
        other.registeredName().startsWith(MprisService::serviceName + QStringLiteral(".instance")));
}

} // namespace
