/*
 * Fills a temporary folder with a 12-byte file, a FIFO, a folder, a socket and symbolic links,
 * then opens them by path through RegularFile::open. Only the file and the link to it may yield a
 * descriptor. RegularFile::openAt is checked last, by name against a descriptor of the same
 * folder.
 */
#include "regularfile.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

struct Case {
    const char* name;
    bool opens;
};

TEST(RegularFile, OpensOnlyRegularFilesAndNeverBlocks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    // The returned array lives until the end of the full expression, so its constData() may go
    // straight into a call but must not be kept.
    const auto at = [&](const char* name) { return root + '/' + name; };
    {
        QFile file(QString::fromUtf8(at("take.wav")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF....WAVE", 12);
    }
    ASSERT_EQ(::mkfifo(at("pipe.wav").constData(), 0600), 0);
    ASSERT_EQ(::mkdir(at("folder.wav").constData(), 0700), 0);
    ASSERT_EQ(::symlink(at("take.wav").constData(), at("link.wav").constData()), 0);
    ASSERT_EQ(::symlink(at("pipe.wav").constData(), at("pipelink.wav").constData()), 0);
    // A plain open of this device succeeds, so the refusal has to come from the file's type.
    ASSERT_EQ(::symlink("/dev/zero", at("zero.wav").constData()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = at("socket.wav");
    // Strictly less: memcpy leaves out the terminating zero, which the zeroed address supplies.
    ASSERT_LT(socketPath.size(), static_cast<qsizetype>(sizeof(address.sun_path)));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    // A FIFO without a writer would hang a plain open for good: the test would not end.
    for (const Case& c :
         {Case{"take.wav", true}, Case{"link.wav", true}, Case{"pipe.wav", false},
          Case{"pipelink.wav", false}, Case{"folder.wav", false}, Case{"zero.wav", false},
          Case{"socket.wav", false}, Case{"missing.wav", false}}) {
        SCOPED_TRACE(c.name);
        RegularFile::Opened opened = RegularFile::open(at(c.name).constData());
        EXPECT_EQ(static_cast<bool>(opened.fd), c.opens);
        if (c.opens) {
            // Holds for link.wav too: the size is the target's, not the link's.
            EXPECT_EQ(opened.size, 12);
            // Reads block as usual: a slow disk must not look like the end of the file.
            EXPECT_EQ(::fcntl(opened.fd.get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(opened.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    ::close(listener);

    const int folder = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_TRUE(RegularFile::openAt(folder, "take.wav").fd);
    EXPECT_FALSE(RegularFile::openAt(folder, "pipe.wav").fd);
    ::close(folder);
}

} // namespace
