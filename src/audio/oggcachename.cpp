/*
 * Builds the names of a source's cache files and reads the hash back out of such names. Path, size
 * and time are joined into a key, the key is hashed, and the hash gives the stem both file names
 * share. Any change to the key's text, even in how the time is written, changes the names and so
 * misses files already cached.
 */
#include "oggcachename.h"

#include "standardizedpath.h"

#include <QFile>

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <string>

namespace OggCacheName {

QString secondsText(double seconds)
{
    // Plain digits for every time a file can carry; the exponent form only far outside, where
    // the plain form would run to dozens of zeros.
    const double magnitude = std::abs(seconds);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 0x1p53);
    char text[64];
    const auto [end, error] =
        plain ? std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, seconds);
    std::string result(text, error == std::errc() ? end : text);
    // Whole numbers come without a point: 12 becomes "12.0", and 1e+20 becomes "1.0e+20".
    if (result.find('.') == std::string::npos) {
        const size_t exponent = result.find('e');
        if (exponent == std::string::npos)
            result += ".0";
        else
            result.insert(exponent, ".0");
    }
    return QString::fromStdString(result);
}

QString cacheKey(const QString& path)
{
    int64_t size = 0;
    double modified = 0;
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        size = status.st_size;
        // Near 1.7e9 seconds a double steps by about 0.24 microseconds, so closer times can give
        // the same key.
        modified = static_cast<double>(status.st_mtim.tv_sec) +
                   static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    }
    return standardizedPath(path) + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
           secondsText(modified);
}

uint64_t hashForKey(const QString& key)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : key.toUtf8()) {
        // Unsigned, since a negative char would be sign-extended and flip the hash's upper bits
        // too.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QString nameForHash(uint64_t hash)
{
    return QString::asprintf("%016llx", static_cast<unsigned long long>(hash));
}

Paths paths(const QString& directory, uint64_t hash)
{
    const QString stem = directory + QLatin1Char('/') + nameForHash(hash);
    return {hash, stem + QStringLiteral(".caf"), stem + QStringLiteral("-part.caf")};
}

std::optional<Named> parse(const QString& fileName)
{
    bool isHex = false;
    const uint64_t hash = fileName.left(16).toULongLong(&isHex, 16);
    if (!isHex)
        return std::nullopt;
    // The number parser also takes upper-case digits; comparing with the rebuilt name rejects such
    // spellings.
    const QString name = nameForHash(hash);
    if (fileName == name + QStringLiteral(".caf"))
        return Named{hash, false};
    if (fileName == name + QStringLiteral("-part.caf"))
        return Named{hash, true};
    return std::nullopt;
}

} // namespace OggCacheName
