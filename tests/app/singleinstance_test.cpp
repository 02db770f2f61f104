#include "apptestsupport.h"
#include "eventwait.h"

#include "singleinstance.h"

#include "localfile.h"

#include "uniquefd.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <ostream>
#include <vector>

namespace {

QString socketPath(const char* name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QString::fromLatin1(name));
}

QByteArray framed(const QByteArray& payload)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), bytes.data());
    return bytes + payload;
}

// Sends raw bytes as another process would; true when the receiver closed the connection.
bool sendRaw(const QString& path, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(bytes);
    socket.flush();
    return waitFor([&] { return socket.state() != QLocalSocket::ConnectedState; }, 2000);
}

using HandOff = SingleInstance::HandOff;

// How a later launch on a thread of its own ended: it listens now (became the first), or how
// its hand-off went.
struct LaterLaunch {
    bool listening = false;
    HandOff handOff = HandOff::NoAnswer;
};

// Claims and hands the message over from another thread, as another process would, while
// this thread serves its events (the first instance answers from here).
LaterLaunch launchLater(const QString& path, const SingleInstance::Message& message)
{
    auto later = std::async(std::launch::async, [path, message] {
        SingleInstance instance(path);
        LaterLaunch result;
        result.listening = instance.claim();
        if (!result.listening)
            result.handOff = instance.handOff(message);
        return result;
    });
    waitFor(
        [&] { return later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        60000);
    return later.get();
}

// Connections nobody accepts, until the socket's backlog is full.
std::vector<UniqueFd> fillBacklog(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    std::vector<UniqueFd> sockets;
    for (int i = 0; i < 10000; ++i) {
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            return errno == EAGAIN ? std::move(sockets) : std::vector<UniqueFd>();
        sockets.push_back(std::move(socket));
    }
    return {};
}

struct DecodeCase {
    const char* name;
    QByteArray payload;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

const DecodeCase rejected[] = {
    {"NotJson", "hello"},
    {"Empty", ""},
    {"AnArray", R"(["file:///a.wav"])"},
    {"UnknownKey", R"({"files": [], "command": "rm"})"},
    {"FilesMissing", R"({"activationToken": "x"})"},
    {"FilesNotAList", R"({"files": "file:///a.wav"})"},
    {"FileNotText", R"({"files": [42]})"},
    {"WebAddress", R"({"files": ["https://example.org/a.wav"]})"},
    {"RelativeFile", R"({"files": ["file:a.wav"]})"},
    {"FileWithQuery", R"({"files": ["file:///a.wav?x=1"]})"},
    {"TokenNotText", R"({"files": [], "activationToken": 7})"},
    {"NotUtf8", "{\"files\": [\"file:///\xff\xfe.wav\"]}"},
};

class RejectedMessage : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RejectedMessage, DecodesToNothing)
{
    EXPECT_FALSE(SingleInstance::decode(GetParam().payload).has_value());
}

INSTANTIATE_TEST_SUITE_P(SingleInstance, RejectedMessage, ::testing::ValuesIn(rejected),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstance, MessageSurvivesEncodingAndDecoding)
{
    const SingleInstance::Message message{
        {QUrl::fromLocalFile(QStringLiteral("/music/a song #1 ü.flac"))}, QStringLiteral("tok")};
    const QByteArray bytes = SingleInstance::encode(message);
    ASSERT_GT(bytes.size(), 4);
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData()), quint32(bytes.size() - 4));
    EXPECT_EQ(SingleInstance::decode(bytes.mid(4)), message);
}

TEST(SingleInstance, PayloadOverTheLimitIsRejected)
{
    QList<QUrl> files;
    for (int i = 0; i < 5000; ++i)
        files.append(QUrl::fromLocalFile(QStringLiteral("/music/%1.wav").arg(i)));
    const QByteArray payload = SingleInstance::encode({files, {}}).mid(4);
    ASSERT_GT(payload.size(), SingleInstance::maxMessageSize);
    EXPECT_FALSE(SingleInstance::decode(payload).has_value());
}

TEST(SingleInstance, SecondClaimFindsTheFirstAndHandsOver)
{
    const QString path = socketPath("handover.socket");
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(first.isListening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    const SingleInstance::Message message{{QUrl::fromLocalFile(QStringLiteral("/a/b.wav"))},
                                          QStringLiteral("token-1")};
    const LaterLaunch later = launchLater(path, message);
    EXPECT_FALSE(later.listening);
    EXPECT_EQ(later.handOff, HandOff::Delivered);

    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }))
        << "the first instance did not receive the message";
    EXPECT_EQ(received.at(0).at(0).value<SingleInstance::Message>(), message);
}

// A running instance that is busy, or hung, is alive: a later launch never takes its socket. It
// waits for it (here a short while), and reports when it is not let in or gets no answer; once
// the running instance is free again, launches reach it.
TEST(SingleInstance, BusyOrHungInstanceKeepsItsSocket)
{
    for (const bool backlogFull : {false, true}) {
        SCOPED_TRACE(backlogFull ? "backlog full" : "hung");
        const QString path = socketPath("busy.socket");
        SingleInstance first(path);
        ASSERT_TRUE(first.claim());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        std::vector<UniqueFd> waiting;
        if (backlogFull) {
            waiting = fillBacklog(path);
            ASSERT_FALSE(waiting.empty());
        }

        // This thread does not serve the first instance meanwhile: it is busy.
        SingleInstance second(path);
        second.setPatience(300);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(second.claim());
        EXPECT_FALSE(second.isListening());
        EXPECT_EQ(second.handOff({{QUrl::fromLocalFile(QStringLiteral("/x.wav"))}, {}}),
                  HandOff::NoAnswer);
        EXPECT_GE(timer.elapsed(), 300);
        EXPECT_TRUE(first.isListening());
        EXPECT_TRUE(QFileInfo(path).exists());

        waiting.clear();
        const SingleInstance::Message message{{QUrl::fromLocalFile(QStringLiteral("/y.wav"))}, {}};
        EXPECT_EQ(launchLater(path, message).handOff, HandOff::Delivered);
        // A message that got in before the answer was given up on still arrives.
        ASSERT_TRUE(waitFor([&] { return received.size() == (backlogFull ? 1 : 2); }))
            << "messages received: " << received.size();
        EXPECT_EQ(received.last().at(0).value<SingleInstance::Message>(), message);
    }
}

TEST(SingleInstance, InstanceThatWentAwayIsReportedAndItsPlaceCanBeTaken)
{
    const QString path = socketPath("gone.socket");
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_TRUE(first->claim());
    SingleInstance second(path);
    ASSERT_FALSE(second.claim());
    // It ends before it has read anything.
    first.reset();
    EXPECT_EQ(second.handOff({{QUrl::fromLocalFile(QStringLiteral("/a.wav"))}, {}}),
              HandOff::InstanceGone);
    EXPECT_TRUE(second.claim());
    EXPECT_TRUE(second.isListening());
}

TEST(SingleInstance, SocketLeftBehindIsTakenOver)
{
    const QString path = socketPath("stale.socket");
    ASSERT_TRUE(TestEnvironment::writeFile(path, "left over"));
    SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
    EXPECT_TRUE(instance.isListening());
}

TEST(SingleInstance, MalformedMessageIsDroppedAndTheNextOneStillArrives)
{
    const QString path = socketPath("malformed.socket");
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    EXPECT_TRUE(sendRaw(path, framed("{\"files\": [\"file:///x.wav\"")));
    EXPECT_TRUE(sendRaw(path, "no length, just text\n"));
    const SingleInstance::Message good{{QUrl::fromLocalFile(QStringLiteral("/x.wav"))}, {}};
    EXPECT_TRUE(sendRaw(path, framed(SingleInstance::encode(good).mid(4)) + "trailing"));
    EXPECT_EQ(received.size(), 0);

    EXPECT_TRUE(sendRaw(path, SingleInstance::encode(good)));
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }))
        << "the well-formed message after the malformed ones did not arrive";
    EXPECT_EQ(received.at(0).at(0).value<SingleInstance::Message>(), good);
}

TEST(SingleInstance, OversizedMessageIsDroppedWithoutWaitingForItsBytes)
{
    const QString path = socketPath("oversized.socket");
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    QByteArray header(4, '\0');
    qToBigEndian<quint32>(16u * 1024 * 1024, header.data());
    EXPECT_TRUE(sendRaw(path, header + QByteArray(100, 'x')));

    // A whole message over the limit, sent in full.
    const QByteArray huge =
        "{\"files\": [\"file:///" + QByteArray(SingleInstance::maxMessageSize, 'a') + "\"]}";
    EXPECT_TRUE(sendRaw(path, framed(huge)));
    // A message after them arrives, and only it.
    const SingleInstance::Message good{{QUrl::fromLocalFile(QStringLiteral("/x.wav"))}, {}};
    EXPECT_TRUE(sendRaw(path, SingleInstance::encode(good)));
    ASSERT_TRUE(waitFor([&] { return received.size() >= 1; }))
        << "the message after the oversized ones did not arrive";
    EXPECT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).value<SingleInstance::Message>(), good);
}

// The first instance runs in this process; the second is the real executable.
class SecondLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppTest::resetSettings();
        m_folder = TestEnvironment::makeFolder(QStringLiteral("second-launch"));
        m_delegate = AppTest::launch();
        ASSERT_FALSE(m_delegate->isSecondInstance());
        ASSERT_TRUE(m_delegate->instance()->isListening());
    }

    // Runs the executable (or program, which starts it) to its end; this process, the first
    // instance, is busy (does not serve its events) for busyMs from the moment the second has
    // found it. Returns the exit code (-1 when it did not end by itself).
    int runSecond(const QStringList& arguments, int busyMs = 0,
                  const QString& program = QStringLiteral(TOLVANE_PLAYER_EXECUTABLE))
    {
        QProcess process;
        process.setProcessEnvironment(loggingEnvironment());
        process.start(program, arguments);
        m_secondLog.clear();
        if (busyMs > 0) {
            readUntil(process, m_secondLog, "found a running instance");
            // What the second must outwait: an instance that holds its message this long
            // without answering. Only a real stretch of time shows it does not give up sooner.
            QThread::msleep(static_cast<unsigned long>(busyMs));
        }
        const bool ended = waitFor([&] { return process.state() == QProcess::NotRunning; }, 40000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        m_secondLog += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Reads the standard error of process into log until it holds text, without serving this
    // thread's events (the first instance stays busy meanwhile); false when it never does.
    static bool readUntil(QProcess& process, QByteArray& log, const char* text)
    {
        process.setReadChannel(QProcess::StandardError);
        QDeadlineTimer deadline(20000);
        while (!log.contains(text)) {
            if (!process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                return false;
            log += process.readAllStandardError();
        }
        return true;
    }

    static QProcessEnvironment loggingEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("tolvane.app.debug=true\ntolvane.app.startup.debug=true"
                                          "\ntolvane.app.instance.debug=true"));
        return environment;
    }

    QString m_folder;
    std::unique_ptr<AppDelegate> m_delegate;
    QByteArray m_secondLog;
};

TEST_F(SecondLaunch, HandsItsFileToTheFirstAndExitsWithoutAWindow)
{
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("handed over.wav"), 5);
    // Busy for a while from the moment the second found it, within the patience a second launch
    // has for a healthy first one.
    EXPECT_EQ(runSecond({file.toLocalFile()}, SingleInstance::defaultPatienceMs / 2), 0);
    EXPECT_TRUE(m_secondLog.contains("handed over to the running instance")) << m_secondLog.data();
    EXPECT_FALSE(m_secondLog.contains("window built")) << m_secondLog.data();

    ASSERT_TRUE(waitFor([&] { return m_delegate->model()->url() == file; }))
        << "the first instance did not open the handed-over file";
    EXPECT_EQ(m_delegate->window()->windowTitle(), QStringLiteral("handed over"));
}

TEST_F(SecondLaunch, BusyFirstWithAFullBacklogKeepsItsSocketAndGetsTheFile)
{
    const QUrl first = AppTest::writeTone(m_folder, QStringLiteral("first.wav"), 5);
    const QUrl later = AppTest::writeTone(m_folder, QStringLiteral("later.wav"), 5);
    std::vector<UniqueFd> waiting = fillBacklog(SingleInstance::defaultSocketPath());
    ASSERT_FALSE(waiting.empty());

    QProcess process;
    process.setProcessEnvironment(loggingEnvironment());
    process.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), {first.toLocalFile()});
    // Once it has met the full backlog and waits, the backlog empties.
    QByteArray log;
    ASSERT_TRUE(readUntil(process, log, "the running instance is busy"))
        << "the later launch did not wait for the busy instance: " << log.data();
    waiting.clear();
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
    log += process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << log.data();
    EXPECT_FALSE(log.contains("window built")) << log.data();
    ASSERT_TRUE(waitFor([&] { return m_delegate->model()->url() == first; }))
        << "the first instance did not open the file of the launch that waited";
    EXPECT_TRUE(m_delegate->instance()->isListening());

    // Later launches still find this instance.
    EXPECT_EQ(runSecond({later.toLocalFile()}), 0);
    ASSERT_TRUE(waitFor([&] { return m_delegate->model()->url() == later; }))
        << "the first instance did not open the file of a later launch";
}

TEST_F(SecondLaunch, LastOfSeveralFilesWins)
{
    const QUrl first = AppTest::writeTone(m_folder, QStringLiteral("one.wav"), 5);
    const QUrl last = AppTest::writeTone(m_folder, QStringLiteral("two.wav"), 5);
    QSignalSpy received(m_delegate->instance(), &SingleInstance::messageReceived);
    EXPECT_EQ(runSecond({first.toLocalFile(), last.toString()}), 0);
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }))
        << "the first instance received no message";
    ASSERT_TRUE(waitFor([&] {
        return !m_delegate->model()->url().isEmpty() && m_delegate->model()->opening().isEmpty();
    })) << "the first instance opened neither file";
    EXPECT_EQ(m_delegate->model()->url(), last);
    EXPECT_EQ(m_delegate->window()->windowTitle(), QStringLiteral("two"));
}

TEST_F(SecondLaunch, WithoutAFileOnlyBringsTheFirstForward)
{
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("playing.wav"), 5);
    m_delegate->openUrls({file});
    m_delegate->window()->showMinimized();
    EXPECT_EQ(runSecond({}), 0);
    EXPECT_TRUE(m_secondLog.contains("handed over to the running instance")) << m_secondLog.data();
    ASSERT_TRUE(waitFor([&] { return !m_delegate->window()->isMinimized(); }))
        << "the minimised first instance was not brought forward";
    EXPECT_EQ(m_delegate->model()->url(), file);
}

// A Latin-1 name, given as bytes on the command line: the first instance opens that very file.
TEST_F(SecondLaunch, FileNameThatIsNotUtf8KeepsItsBytes)
{
    const QByteArray name = QFile::encodeName(m_folder) + "/caf\xE9.wav";
    const QUrl source = AppTest::writeTone(m_folder, QStringLiteral("source.wav"), 5);
    ASSERT_EQ(::rename(QFile::encodeName(source.toLocalFile()).constData(), name.constData()), 0);
    // The shell passes the bytes: QProcess would pass QStrings, which cannot hold them.
    EXPECT_EQ(runSecond({QStringLiteral("-c"),
                         QStringLiteral("exec \"$0\" \"$(printf '%s/caf\\351.wav' \"$1\")\""),
                         QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), m_folder},
                        0, QStringLiteral("/bin/sh")),
              0)
        << m_secondLog.data();
    ASSERT_TRUE(waitFor([&] { return LocalFile::bytes(m_delegate->model()->url()) == name; }))
        << "the first instance did not open the file of that very name";
    EXPECT_TRUE(m_delegate->model()->isPlaying());
    EXPECT_TRUE(m_delegate->model()->error().isEmpty());
}

// The running instance ends in the middle of a hand-off, after it read the message and before
// it answered: the later launch plays the file itself, as the first instance.
TEST(SecondLaunchAlone, BecomesThePlayerWhenTheFirstGoesAwayBeforeAnswering)
{
    AppTest::resetSettings();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("first-gone"));
    const QUrl file = AppTest::writeTone(folder, QStringLiteral("kept.wav"), 30);
    auto vanishing = std::make_unique<QLocalServer>();
    ASSERT_TRUE(vanishing->listen(SingleInstance::defaultSocketPath()));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("tolvane.app.debug=true\ntolvane.app.startup.debug=true"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), {file.toLocalFile()});
    ASSERT_TRUE(vanishing->waitForNewConnection(10000));
    QLocalSocket* connection = vanishing->nextPendingConnection();
    ASSERT_TRUE(waitFor([&] { return connection->bytesAvailable() > 4; }));
    vanishing.reset(); // the connection with it, unanswered; the socket file goes too

    QByteArray log;
    const bool playing = waitFor(
        [&] {
            log += process.readAllStandardError();
            return log.contains("first paint with a file");
        },
        20000);
    EXPECT_TRUE(playing) << log.data();
    EXPECT_TRUE(log.contains("going on as the first instance")) << log.data();
    // It listens now: a later launch reaches it.
    SingleInstance later;
    ASSERT_FALSE(later.claim());
    EXPECT_EQ(later.handOff({}), HandOff::Delivered);

    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

// A running instance that does not answer: the later launch says so where it was started and
// exits with 1, leaving the running one in place.
TEST(SecondLaunchAlone, HungFirstIsReportedOnStandardError)
{
    AppTest::resetSettings();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("first-hung"));
    const QUrl file = AppTest::writeTone(folder, QStringLiteral("waiting.wav"), 5);
    // In this thread, which does not serve it while the later launch waits: hung.
    auto first = AppTest::launch();
    AppDelegate second;
    second.instance()->setPatience(300);
    second.applicationWillFinishLaunching();
    ASSERT_TRUE(second.isSecondInstance());
    second.openUrls({file});
    ::testing::internal::CaptureStderr();
    second.applicationDidFinishLaunching();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("tolvane player: the running player does not answer"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("\u201Cwaiting.wav\u201D"), std::string::npos) << errors;
    EXPECT_EQ(second.window(), nullptr);
    EXPECT_TRUE(first->instance()->isListening());
}

} // namespace
