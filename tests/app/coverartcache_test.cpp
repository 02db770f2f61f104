/*
 * Stores pictures in a cover art cache on a real folder and reads the files back. The cache
 * answers with the path of the stored file, or an empty path when it could store nothing. Numbered
 * pictures of a chosen size differ from one another, so the tests can run past the limits on files
 * and on bytes.
 */
#include "coverartcache.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The first four bytes hold the number in decimal, so 7 gives "0007"; the rest is zero. A number
// of five digits would make the array longer than size.
QByteArray picture(int number, qsizetype size = 64)
{
    QByteArray bytes(size, '\0');
    bytes.replace(0, 4, QByteArray::number(number).rightJustified(4, '0'));
    return bytes;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CoverArtCache, APictureIsWrittenOnceUnderItsHash)
{
    CoverArtCache cache(TestEnvironment::makeFolder(QStringLiteral("art once")) +
                        QStringLiteral("/art"));
    const QString first = cache.store(picture(1), QStringLiteral("jpg"));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.endsWith(QLatin1String(".jpg")));
    EXPECT_EQ(contentsOf(first), picture(1));
    EXPECT_EQ(cache.store(picture(1), QStringLiteral("jpg")), first);
    EXPECT_NE(cache.store(picture(2), QStringLiteral("jpg")), first);
    EXPECT_EQ(QDir(cache.folder()).entryList(QDir::Files).size(), 2);
}

TEST(CoverArtCache, KeepsWithinItsBoundsAndAlwaysTheNewest)
{
    CoverArtCache cache(TestEnvironment::makeFolder(QStringLiteral("art bound")));
    QString last;
    for (int i = 0; i < CoverArtCache::maxFiles + 5; ++i)
        last = cache.store(picture(i), QStringLiteral("png"));
    EXPECT_EQ(QDir(cache.folder()).entryList(QDir::Files).size(), CoverArtCache::maxFiles);
    EXPECT_EQ(contentsOf(last), picture(CoverArtCache::maxFiles + 4));

    // Large pictures: the bytes bound, not the count, decides.
    const qsizetype large = CoverArtCache::maxBytes / 4 + 1;
    // Each picture is just over a quarter of the bound. Were the bound 1000, each would have 251
    // bytes and four 1004, so they can't all stay.
    for (int i = 0; i < 4; ++i)
        last = cache.store(picture(1000 + i, large), QStringLiteral("png"));
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(cache.folder()).entryInfoList(QDir::Files))
        bytes += file.size();
    EXPECT_LE(bytes, CoverArtCache::maxBytes);
    EXPECT_EQ(contentsOf(last), picture(1003, large));
}

TEST(CoverArtCache, AFolderThatCannotBeMadeStoresNothing)
{
    // A file can't be the parent of a folder, whatever the user's rights.
    const QString blocker = TestEnvironment::workDir() + QStringLiteral("/art blocker");
    ASSERT_TRUE(TestEnvironment::writeFile(blocker, "a file where the folder would be"));
    CoverArtCache cache(blocker + QStringLiteral("/art"));
    EXPECT_TRUE(cache.store(picture(1), QStringLiteral("jpg")).isEmpty());
    EXPECT_TRUE(cache.store(picture(1), QStringLiteral("../x")).isEmpty());
    EXPECT_EQ(contentsOf(blocker), QByteArray("a file where the folder would be"));
}

} // namespace
