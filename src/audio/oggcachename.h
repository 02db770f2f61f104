#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The names of a decode cache's files. A source's cache name hashes its standardized path, its
// size and its modification time, so a file that is replaced, rewritten or touched gets a new
// name, and a file under a final name is never a part of one: a hit needs nothing but the name.
// Any thread.
namespace OggCacheName {

// "path|size|mtime" with the standardized absolute path; unreadable size and time are 0.
QString cacheKey(const QString& path);
// The key's 64-bit FNV-1a hash.
uint64_t hashForKey(const QString& key);
// The 16 lower-case hex digits of a hash.
QString nameForHash(uint64_t hash);
inline QString nameForKey(const QString& key)
{
    return nameForHash(hashForKey(key));
}
inline QString cacheName(const QString& path)
{
    return nameForKey(cacheKey(path));
}
// Shortest text that reads back as the same double, always with a decimal point.
QString secondsText(double seconds);

// Where one source goes in a cache folder.
struct Paths {
    uint64_t hash = 0;
    QString finalPath; // <name>.caf, complete
    QString partPath;  // <name>-part.caf, while it is written
};
Paths paths(const QString& directory, uint64_t hash);
inline Paths pathsForSource(const QString& directory, const QString& source)
{
    return paths(directory, hashForKey(cacheKey(source)));
}
// The hash a file name of the cache stands for, with whether it names a part file; absent for
// names the cache does not give.
struct Named {
    uint64_t hash = 0;
    bool part = false;
};
std::optional<Named> parse(const QString& fileName);

} // namespace OggCacheName
