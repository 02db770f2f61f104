#include "localfile.h"

#include "modeltestsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct NameCase {
    const char* name;
    QByteArray bytes;
    bool utf8;
};

const NameCase names[] = {
    {"Ascii", "/music/a b.wav", true},
    {"Utf8", "/music/caf\xC3\xA9 \xF0\x9F\x8E\xB5.flac", true},
    {"Latin1", "/music/caf\xE9.wav", false},
    {"TruncatedSequence", "/music/caf\xC3.wav", false},
    {"Overlong", "/music/\xC0\xAF.wav", false},
    {"EncodedSurrogate", "/music/\xED\xA0\x80.wav", false},
    {"AboveUnicode", "/music/\xF4\x90\x80\x80.wav", false},
    {"LoneContinuation", "/music/\x80\xBF.wav", false},
    {"PercentInName", "/music/100%E9.wav", true},
};

class FileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileName, KeepsItsBytesThroughTextAndUrl)
{
    const NameCase& c = GetParam();
    const QString text = LocalFile::decode(c.bytes);
    EXPECT_EQ(LocalFile::encode(text), c.bytes);
    const QUrl url = LocalFile::urlFromBytes(c.bytes);
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_EQ(LocalFile::bytes(url), c.bytes);
    EXPECT_EQ(LocalFile::path(url), text);
    // Through the wire form of a hand-off or an MPRIS request.
    EXPECT_EQ(LocalFile::bytes(QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode)), c.bytes);
    if (c.utf8) {
        // Where Qt keeps the bytes, the text and the URL are Qt's own.
        EXPECT_EQ(text, QFile::decodeName(c.bytes));
        EXPECT_EQ(url, QUrl::fromLocalFile(QFile::decodeName(c.bytes)));
    } else {
        // Qt's text names another file (U+FFFD), and no UTF-8 name has this text.
        EXPECT_NE(QFile::encodeName(QFile::decodeName(c.bytes)), c.bytes);
        EXPECT_NE(text, QFile::decodeName(c.bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(LocalFile, FileName, ::testing::ValuesIn(names),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalFile, NamesThatDifferOnlyInBytesThatAreNotUtf8StayApart)
{
    EXPECT_NE(LocalFile::decode("caf\xE9"), LocalFile::decode("caf\xE8"));
    EXPECT_NE(LocalFile::decode("caf\xE9"), LocalFile::decode("caf\xC3\xA9"));
    EXPECT_NE(LocalFile::decode("caf\xE9"), LocalFile::decode("caf\xEF\xBF\xBD"));
}

// Qt's file APIs, and FFmpeg through them, reach a Latin-1 name by the path they are given.
TEST(LocalFile, OpenablePathReachesTheFileWithThatName)
{
    const QByteArray folder = QFile::encodeName(TestEnvironment::makeFolder("openable"));
    const QByteArray latin1 = folder + "/caf\xE9.wav";
    const QByteArray similar = folder + "/caf\xE8.wav";
    for (const QByteArray& name : {latin1, similar}) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
        ::close(fd);
    }
    const QString path = LocalFile::openablePath(LocalFile::urlFromBytes(latin1));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith(QLatin1String(".wav")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), latin1);
    // Stable, and another name gets another path.
    EXPECT_EQ(LocalFile::openablePath(LocalFile::decode(latin1)), path);
    EXPECT_NE(LocalFile::openablePath(LocalFile::decode(similar)), path);
    // A UTF-8 name needs nothing of the sort.
    EXPECT_EQ(LocalFile::openablePath(QStringLiteral("/music/a.wav")),
              QStringLiteral("/music/a.wav"));
}

} // namespace
