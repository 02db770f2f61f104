#include "sonogramcache.h"

#include "modeltestsupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

Sonogram pattern(int columns, char seed)
{
    Sonogram s;
    s.columns = columns;
    s.topFrequency = 20000;
    s.levels = QByteArray(qsizetype(columns) * Sonogram::rows, '\0');
    for (qsizetype i = 0; i < s.levels.size(); ++i)
        s.levels[i] = char(seed + i % 251);
    s.known = QByteArray(columns, '\1');
    return s;
}

class SonogramCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int count = 0;
        folder = TestEnvironment::makeFolder(QStringLiteral("spectrogramcache-%1").arg(++count));
        audio = QDir(folder).filePath("a.wav");
        ASSERT_TRUE(TestEnvironment::writeFile(audio, "audio"));
        cache.emplace(QDir(folder).filePath("cache"));
    }

    QString folder;
    QString audio;
    std::optional<SonogramCache> cache;
};

void setAge(const QString& path, int seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                                 QFileDevice::FileModificationTime));
}

} // namespace

TEST_F(SonogramCacheTest, AStoredSpectrogramIsFoundForTheFileAsItWas)
{
    const Sonogram stored = pattern(512, 3);
    cache->store("key", audio, stored);
    const std::optional<Sonogram> found = cache->find("key", audio, 512);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, stored);
    // Fewer columns are drawn from it too; more are not in it.
    EXPECT_TRUE(cache->find("key", audio, 256));
    EXPECT_FALSE(cache->find("key", audio, 1024));
    EXPECT_FALSE(cache->find("other", audio, 512));
    // The file changed since: not analysed.
    ASSERT_TRUE(TestEnvironment::writeFile(audio, "other audio"));
    EXPECT_FALSE(cache->find("key", audio, 512));
}

TEST_F(SonogramCacheTest, OnlyCompleteSpectrogramsAreStored)
{
    Sonogram partial = pattern(64, 1);
    partial.known[10] = '\0';
    cache->store("key", audio, partial);
    EXPECT_FALSE(QFileInfo::exists(cache->fileFor("key")));
}

TEST_F(SonogramCacheTest, ABrokenOrOversizedFileIsRemovedAndCountsAsNothing)
{
    const Sonogram stored = pattern(128, 5);
    cache->store("key", audio, stored);
    const QString file = cache->fileFor("key");
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray whole = original.readAll();
    original.close();
    const qsizetype header = whole.size() - stored.levels.size();
    // A header that claims the most columns there are over a file that holds a few.
    QByteArray claimsMore = whole;
    claimsMore[8] = char(0);
    claimsMore[9] = char(0);
    claimsMore[10] = char(0x20);
    claimsMore[11] = char(0);
    const QList<QByteArray> broken{
        whole.left(whole.size() - 1),     // cut short
        whole + QByteArray(7, 'x'),       // grown
        whole.left(header),               // no levels at all
        QByteArray("tspg"),               // a header cut short
        QByteArray(3 * 1024 * 1024, 'z'), // larger than any of ours
        claimsMore,
    };
    for (const QByteArray& bytes : broken) {
        ASSERT_TRUE(TestEnvironment::writeFile(file, bytes));
        EXPECT_FALSE(cache->find("key", audio, 1)) << bytes.size();
        EXPECT_FALSE(QFileInfo::exists(file)) << bytes.size();
    }
    // The next store writes a good one.
    cache->store("key", audio, stored);
    EXPECT_TRUE(cache->find("key", audio, 128));
}

TEST_F(SonogramCacheTest, AFifoInThePlaceOfACacheFileIsNotOpened)
{
    cache->store("key", audio, pattern(16, 0));
    const QString file = cache->fileFor("key");
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // Returns at once: a read would wait for a writer forever.
    EXPECT_FALSE(cache->find("key", audio, 16));
}

TEST_F(SonogramCacheTest, KeepsTheMostRecentlyUsedWithinItsBounds)
{
    const int stored = SonogramCache::maxFiles + 3;
    for (int k = 0; k < stored; ++k) {
        cache->store(QString::number(k), audio, pattern(1, char(k)));
        // The earlier ones are older, the first the oldest.
        setAge(cache->fileFor(QString::number(k)), 10000 - k);
    }
    int kept = 0;
    for (int k = 0; k < stored; ++k)
        kept += QFileInfo::exists(cache->fileFor(QString::number(k))) ? 1 : 0;
    EXPECT_EQ(kept, SonogramCache::maxFiles);
    EXPECT_FALSE(QFileInfo::exists(cache->fileFor("0")));
    // A hit counts as a use: the oldest one left survives the next prune.
    const QString oldest = QString::number(stored - SonogramCache::maxFiles);
    ASSERT_TRUE(cache->find(oldest, audio, 1));
    cache->store("new", audio, pattern(1, 9));
    EXPECT_TRUE(QFileInfo::exists(cache->fileFor(oldest)));
    EXPECT_FALSE(
        QFileInfo::exists(cache->fileFor(QString::number(stored - SonogramCache::maxFiles + 1))));
}
