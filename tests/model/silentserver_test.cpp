#include "openandwait.h"
#include "playermodel.h"

#include "pulseconnection.h"

#include "eventloopwatch.h"
#include "modeltestsupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// A sound server that takes the connection and never says a word: a stopped server, say.
class SilentServer {
public:
    explicit SilentServer(const QString& path) : m_path(QFile::encodeName(path))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(
            address.sun_path, m_path.constData(),
            std::min<size_t>(static_cast<size_t>(m_path.size()), sizeof(address.sun_path) - 1));
        ::unlink(m_path.constData());
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::listen(m_fd, 16) == 0;
        m_previous = qgetenv("PULSE_SERVER");
        PulseConnection::shutdown();
        qputenv("PULSE_SERVER", "unix:" + m_path);
    }
    ~SilentServer()
    {
        PulseConnection::shutdown();
        qputenv("PULSE_SERVER", m_previous);
        ::close(m_fd);
        ::unlink(m_path.constData());
    }
    bool listening() const { return m_listening; }

private:
    QByteArray m_path;
    QByteArray m_previous;
    int m_fd = -1;
    bool m_listening = false;
};

} // namespace

// A sound server that never answers costs the window nothing: the file is opened and plays on
// the null output, and the GUI thread's event loop keeps turning all the while.
TEST(SilentServer, LeavesTheWindowAnsweringAndTheFilePlayingWithoutSound)
{
    if (qEnvironmentVariable("TOLVANE_AUDIO_OUTPUT") == QLatin1String("null"))
        GTEST_SKIP() << "asks for the sound server";
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("silent-server"));
    const QString file = makeTone(folder, QStringLiteral("tone.wav"), 4);
    SilentServer server(folder + QStringLiteral("/native"));
    ASSERT_TRUE(server.listening());
    PlayerModel model;
    EventLoopWatch watch;
    model.open(QUrl::fromLocalFile(file));
    ASSERT_TRUE(openEnded(model));
    EXPECT_TRUE(model.isPlaying());
    EXPECT_TRUE(model.soundServerMissing());
    ASSERT_TRUE(waitFor([&] { return model.current() > 0.2; }));
    // The seek asks for the server again (in the background).
    model.seek(2);
    ASSERT_TRUE(waitFor([&] { return model.current() > 2.2; }));
    std::printf("longest GUI event: %lld ms\n", static_cast<long long>(watch.longestMs()));
    EXPECT_LT(watch.longestMs(), 50);
}
