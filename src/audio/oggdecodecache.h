#pragma once

#include "oggdecodestream.h"
#include "result.h"

#include <QLoggingCategory>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcOggVorbis)

class GrowingFile;
class OggCacheFill;

struct OggDecodeLimits {
    // Wall-clock time a decode may take before its helper is killed: floor plus a share per
    // MiB of source. The helper's CPU limit follows the same figure.
    std::chrono::milliseconds floor = std::chrono::seconds(5);
    std::chrono::milliseconds perMebibyte = std::chrono::seconds(2);
    // Keep a helper started ahead of the next decode (the player's cache does): starting one
    // costs more than decoding the first seconds of audio.
    bool spareHelper = false;
};

struct OggCacheSpace {
    // The complete cache files together stay within the smaller of this and a tenth of the
    // free space of the folder's file system (the cache's own files counted as free).
    int64_t budgetBytes = int64_t(4) << 30;
    // Free bytes for files in the folder, -1 when unknown (statvfs when empty); tests stand in
    // a small disk.
    std::function<int64_t(const QString& directory)> freeSpace;
};

// A folder of Ogg Vorbis files decoded to CAF float, named by the source's path, size and
// modification time, the 12 most recently handed out kept as long as they fit the budget
// (OggCacheSpace); a file handed out and still open (a lease held) is never pruned, and a
// decode whose stated size the free space cannot hold is not started (AudioError::Write). The
// decoded frames can be read as they are written (playable()). A file appears under its final
// name only once it is complete and on disk (synced before the rename), so a hit is served at
// once, whatever is being decoded meanwhile. A file under a final name is handed out only when
// its CAF header holds the whole data chunk and as many frames as the source's header states
// (checked once per file and process); anything else there (left by a crash or a power loss
// of an older version) is decoded again. Part files that no decode is writing (a killed
// process left them) are removed when the cache is set up and at each prune. A file is decoded once
// however many ask for it: requests in this process for a file being decoded wait for that decode
// and share its result, and a lock per cache name (OggCacheLock) keeps other processes from
// decoding it at the same time; decodes of different files run side by side. Callable from any
// thread; decoding a long file takes seconds, on a thread of the cache's own.
class OggDecodeCache {
public:
    using Limits = OggDecodeLimits;
    using Space = OggCacheSpace;
    static constexpr int keptFiles = 12;
    static constexpr int chunkFrames = 32768;

    // The player's cache: us.tolvane.player/ogg under $XDG_CACHE_HOME (or ~/.cache), set up
    // once on first use, with the helper OggDecoderProcess::program() names.
    static OggDecodeCache& shared();

    // Creates the folder if needed; a failure shows later as decoded() returning absent.
    // program decodes; source headers are checked through OggHeaderReaderPool.
    OggDecodeCache(QString directory, std::string program, Limits limits = {}, Space space = {});
    // Ends the decodes still running (as failed) and waits for them.
    ~OggDecodeCache();
    // The same while the cache stays: the process is exiting.
    void stopFills();
    OggDecodeCache(const OggDecodeCache&) = delete;
    OggDecodeCache& operator=(const OggDecodeCache&) = delete;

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
    // writable, full, in the way, too little free space), another error when the source cannot
    // be decoded.
    Result<QString> decodedFile(const QString& path);

    // What to read a source's decoded audio from, at once.
    struct Playable {
        QString path;                         // the complete cache file; empty when growing
        std::shared_ptr<GrowingFile> growing; // the part file being written, read behind it
        std::shared_ptr<const void> lease;    // no prune removes the file while it is held
    };
    // The complete file, or once the decode that makes it (started here when none runs) has
    // written its first frames, the file being written. Failures as for decodedFile().
    Result<Playable> playable(const QString& path);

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
    // The decode of the source running in this process, started when none runs.
    std::shared_ptr<OggCacheFill> fillFor(const QString& source, const Entry& entry);
    // Decodes into the part file and moves it into place, holding the name's lock.
    Result<QString> decodeOnce(const QString& source, const Entry& entry, OggCacheFill& fill);
    Result<bool> decodeInto(const QString& source, const Entry& entry, OggCacheFill& fill);
    std::shared_ptr<const void> lease(uint64_t nameHash);
    // The spare helper, if there is one.
    std::unique_ptr<OggDecodeStream::Spare> takeSpare();
    // Starts a spare helper unless one is waiting.
    void replaceSpare();
    int64_t freeBytes() const;
    // Removes part files that no decode holds the lock of.
    void removeAbandonedParts();
    // Removes abandoned part files and, beyond the keptFiles most recently modified or the
    // budget, complete cache files that are not leased; kept always stays.
    void prune(uint64_t kept);
    // All immutable after construction.
    QString m_directory;
    std::string m_program;
    Limits m_limits;
    Space m_space;
    // Files found whole in this process, by name hash: the inode and size of the file checked.
    std::mutex m_wholeMutex;
    std::map<uint64_t, std::pair<ino_t, off_t>> m_whole; // guarded by m_wholeMutex
    // Decodes running, by final path, and how many of their threads have not yet ended.
    std::mutex m_fillsMutex;
    std::condition_variable m_fillEnded;
    std::map<QString, std::shared_ptr<OggCacheFill>> m_fills; // guarded by m_fillsMutex
    int m_fillThreads = 0;                                    // guarded by m_fillsMutex
    std::atomic<bool> m_stopping{false};
    std::mutex m_spareMutex;
    std::unique_ptr<OggDecodeStream::Spare> m_spare; // guarded by m_spareMutex
    // Leases held, by name hash; shared with the leases, which may outlive the cache.
    struct Leases {
        std::mutex mutex;
        std::map<uint64_t, int> held; // guarded by mutex
    };
    std::shared_ptr<Leases> m_leases = std::make_shared<Leases>();
};
