#pragma once

#include "result.h"

#include <QLoggingCategory>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcOggVorbis)

// Wall-clock time a decode may take before its helper is killed: floor plus a share per MiB of
// source. The helper's CPU limit follows the same figure.
class CafWriter;

struct OggDecodeLimits {
    std::chrono::milliseconds floor = std::chrono::seconds(5);
    std::chrono::milliseconds perMebibyte = std::chrono::seconds(2);
};

// A folder of Ogg Vorbis files decoded to CAF float, named by the source's path, size and
// modification time, the 12 most recently handed out kept. A file appears under its final
// name only once it is complete and on disk (synced before the rename), so a hit is served at
// once, whatever is being decoded meanwhile. A file under a final name is handed out only when
// its CAF header holds the whole data chunk and as many frames as the source's header states
// (checked once per file and process); anything else there (left by a crash or a power loss
// of an older version) is decoded again. Part files that no decode is writing (a killed
// process left them) are removed when the cache is set up and at each prune. A file is decoded once
// however many ask for it: requests in this process for a file being decoded wait for that decode
// and share its result, and a lock per cache name (OggCacheLock) keeps other processes from
// decoding it at the same time; decodes of different files run side by side. Callable from any
// thread; decoding a long file takes seconds.
class OggDecodeCache {
public:
    using Limits = OggDecodeLimits;
    static constexpr int keptFiles = 12;
    static constexpr int chunkFrames = 32768;

    // The player's cache: us.tolvane.player/ogg under $XDG_CACHE_HOME (or ~/.cache), set up
    // once on first use, with the helper OggDecoderProcess::program() names.
    static OggDecodeCache& shared();

    // Creates the folder if needed; a failure shows later as decoded() returning absent.
    // program decodes; source headers are checked through OggHeaderReaderPool.
    OggDecodeCache(QString directory, std::string program, Limits limits = {});

    const QString& directory() const { return m_directory; }

    // "path|size|mtime" with the standardized absolute path; unreadable size and time are 0.
    static QString cacheKey(const QString& path);
    // The key's 64-bit FNV-1a hash.
    static uint64_t hashForKey(const QString& key);
    // The 16 lower-case hex digits of the key's hash.
    static QString nameForKey(const QString& key);
    static QString cacheName(const QString& path) { return nameForKey(cacheKey(path)); }
    // Shortest text that reads back as the same double, always with a decimal point.
    static QString secondsText(double seconds);

    // The complete cache file for the source, decoding it first when there is none; a hit
    // sets the file's modification time to now. Absent when the source cannot be decoded or
    // the decoded file cannot be written or moved into place; no part file is left then.
    std::optional<QString> decoded(const QString& path);
    // The same with the reason: AudioError::Write when the folder cannot take the file (not
    // writable, full, in the way), another error when the source cannot be decoded.
    Result<QString> decodedFile(const QString& path);

private:
    // Where one source goes.
    struct Entry {
        uint64_t nameHash = 0;
        QString finalPath; // <name>.caf, complete
        QString partPath;  // <name>-part.caf, while it is written
    };
    Entry entryFor(const QString& source) const;
    static QString nameForHash(uint64_t hash);
    enum class Hit { Served, Absent, Damaged };
    // Served when a whole file for the source is there; it is handed out (touched) then.
    Hit handOut(const QString& source, const Entry& entry);
    bool isWhole(const QString& source, const Entry& entry, const struct stat& status);
    void noteWhole(const Entry& entry);
    // Decodes into the part file and moves it into place, holding the name's lock.
    Result<QString> decodeOnce(const QString& source, const Entry& entry);
    Result<bool> decodeInto(const QString& source, const QString& partPath);
    Result<bool> decodeMultichannel(const QString& source, CafWriter& writer);
    // Removes part files that no decode holds the lock of.
    void removeAbandonedParts();
    // Removes abandoned part files and the complete cache files beyond the keptFiles most
    // recently modified.
    void prune();
    // All immutable after construction.
    QString m_directory;
    std::string m_program;
    Limits m_limits;
    // Files found whole in this process, by name hash: the inode and size of the file checked.
    std::mutex m_wholeMutex;
    std::map<uint64_t, std::pair<ino_t, off_t>> m_whole; // guarded by m_wholeMutex
};
