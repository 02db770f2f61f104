#include "apptestsupport.h"

#include "singleinstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <ostream>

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
    for (int i = 0; i < 100 && socket.state() == QLocalSocket::ConnectedState; ++i)
        QTest::qWait(20);
    return socket.state() != QLocalSocket::ConnectedState;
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

    SingleInstance second(path);
    ASSERT_FALSE(second.claim());
    const SingleInstance::Message message{{QUrl::fromLocalFile(QStringLiteral("/a/b.wav"))},
                                          QStringLiteral("token-1")};
    EXPECT_TRUE(second.handOff(message));

    QTRY_COMPARE(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).value<SingleInstance::Message>(), message);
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
    QTRY_COMPARE(received.size(), 1);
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
    QTest::qWait(50);
    EXPECT_EQ(received.size(), 0);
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

    // Runs the executable to its end without letting this process's event loop run, as when
    // the first instance is busy; returns its exit code (-1 when it did not end by itself).
    int runSecond(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("tolvane.app.debug=true"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), arguments);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        m_secondLog = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString m_folder;
    std::unique_ptr<AppDelegate> m_delegate;
    QByteArray m_secondLog;
};

TEST_F(SecondLaunch, HandsItsFileToTheFirstAndExitsWithoutAWindow)
{
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("handed over.wav"), 5);
    EXPECT_EQ(runSecond({file.toLocalFile()}), 0);
    EXPECT_TRUE(m_secondLog.contains("handed over to the running instance")) << m_secondLog.data();
    EXPECT_FALSE(m_secondLog.contains("window built")) << m_secondLog.data();

    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->model()->url(), file, 10000);
    EXPECT_EQ(m_delegate->window()->windowTitle(), QStringLiteral("handed over"));
}

TEST_F(SecondLaunch, LastOfSeveralFilesWins)
{
    const QUrl first = AppTest::writeTone(m_folder, QStringLiteral("one.wav"), 5);
    const QUrl last = AppTest::writeTone(m_folder, QStringLiteral("two.wav"), 5);
    EXPECT_EQ(runSecond({first.toLocalFile(), last.toString()}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->model()->url(), last, 10000);
}

TEST_F(SecondLaunch, WithoutAFileOnlyBringsTheFirstForward)
{
    const QUrl file = AppTest::writeTone(m_folder, QStringLiteral("playing.wav"), 5);
    m_delegate->openUrls({file});
    m_delegate->window()->showMinimized();
    EXPECT_EQ(runSecond({}), 0);
    EXPECT_TRUE(m_secondLog.contains("handed over to the running instance")) << m_secondLog.data();
    QTRY_VERIFY(!m_delegate->window()->isMinimized());
    EXPECT_EQ(m_delegate->model()->url(), file);
}

} // namespace
