#pragma once

#include "delayedwork.h"
#include "oggcachefiller.h"
#include "oggcachename.h"
#include "oggcachepruner.h"
#include "oggdecodelimits.h"
#include "oggsparehelper.h"
#include "oggvorbislog.h"
#include "result.h"

#include <QString>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class GrowingFile;
class OggCacheFill;

// A folder of Ogg Vorbis files decoded to CAF float (OggCacheName names them), pruned by an
// OggCachePruner, filled by OggCacheFiller on threads of the cache's own. The decoded frames
// can be read as they are written (playable()). A file appears under its final name only once
// it is complete and on disk (synced before the rename), so a file under a final name whose CAF
// header holds the whole data chunk is served at once, with no helper asked; its frame count is
// checked against the source's header later, in the background (once per file and process),
// and a file of another length (an older version's, or a source changed in place with its size
// and time kept) is removed, to be decoded again at the next request. A file is decoded once
// however many ask for it: requests in this process for a file being decoded wait for that
// decode and share its result, and a lock per cache name (OggCacheLock) keeps other processes
// from decoding it at the same time; decodes of different files run side by side. Every wait
// is bounded and can be stopped; shutdown() ends every fill at once. Callable from any thread.
class OggDecodeCache {
public:
    using Limits = OggDecodeLimits;
    using Space = OggCacheSpace;
    static constexpr int keptFiles = OggCachePruner::keptFiles;

    // The player's cache: us.tolvane.player/ogg under $XDG_CACHE_HOME (or ~/.cache), set up
    // once on first use, with the helper OggDecoderProcess::program() names and a spare helper.
    static OggDecodeCache& shared();
    // The player's cache if it has been set up, else null.
    static OggDecodeCache* sharedIfMade();

    // Creates the folder if needed and removes the part files a killed process left; a failure
    // shows later as decoded() returning absent. program decodes; source headers are checked
    // through OggHeaderReaderPool.
    OggDecodeCache(QString directory, std::string program, Limits limits = {}, Space space = {});
    // shutdown(), then waits for the cache's threads.
    ~OggDecodeCache();
    OggDecodeCache(const OggDecodeCache&) = delete;
    OggDecodeCache& operator=(const OggDecodeCache&) = delete;

    // The process is quitting: every fill is stopped (its helper killed, its part file removed,
    // those waiting for it told it failed), the spare ended, and nothing is started from now on.
    // Returns at once: nothing that may be blocked is waited for.
    void shutdown();
    // After shutdown(): true when every fill's thread and the background work have ended by the
    // deadline.
    bool waitUntilStopped(std::chrono::steady_clock::time_point deadline);

    const QString& directory() const { return m_directory; }

    // For a source about to be opened: unless the cache holds its file, a spare helper is
    // started now (with a spare helper only), so that its libraries load meanwhile.
    void prepareFor(const QString& path);

    // The complete cache file for the source, decoding it first when there is none; a hit
    // sets the file's modification time to now. Absent when the source cannot be decoded or
    // the decoded file cannot be written or moved into place; no part file is left then.
    std::optional<QString> decoded(const QString& path);
    // The same with the reason: AudioError::Write when the folder cannot take the file (not
    // writable, full, in the way, too little free space, the cache closing), another error
    // when the source cannot be decoded. A stop ends the wait (not the decode) with a failure.
    Result<QString> decodedFile(const QString& path, std::stop_token stop = {});

    // What to read a source's decoded audio from, at once.
    struct Playable {
        QString path;                         // the complete cache file; empty when growing
        std::shared_ptr<GrowingFile> growing; // the part file being written, read behind it
        std::shared_ptr<const void> lease;    // no prune removes the file while it is held
    };
    // The complete file, or once the decode that makes it (started here when none runs) has
    // written its first frames, the file being written. Failures as for decodedFile(); a decode
    // that writes no frames within Limits::firstFrames fails.
    Result<Playable> playable(const QString& path, std::stop_token stop = {});

private:
    // One decode running, on its own thread.
    struct Running {
        std::shared_ptr<OggCacheFill> fill; // null once the fill has ended; m_fillsMutex
        OggCacheName::Paths paths;
        // The fill holds the name's lock and writes the part file (it may wait for another
        // process first).
        std::atomic<bool> ownsPart{false};
        std::jthread thread; // set last; touches nothing of the cache's after fill->ended()
    };
    enum class Hit { Served, Absent, Damaged };
    // Served when a whole file for the source is there; it is handed out (touched) then.
    Hit handOut(const QString& source, const OggCacheName::Paths& paths);
    bool knownWhole(uint64_t nameHash, const struct stat& status);
    void noteWhole(uint64_t nameHash, const struct stat& status);
    // Later, in the background: the file against the source's header.
    void checkLater(const QString& source, const OggCacheName::Paths& paths, int64_t frames,
                    const struct stat& status);
    void check(const QString& source, const OggCacheName::Paths& paths, int64_t frames,
               std::pair<ino_t, off_t> identity);
    // The decode of the source running in this process, started when none runs.
    std::shared_ptr<OggCacheFill> fillFor(const QString& source, const OggCacheName::Paths& paths);
    // Decodes into the part file and moves it into place, holding the name's lock.
    Result<QString> decodeOnce(const QString& source, Running& running, std::stop_token stop);
    // Moves the entries of fills that have ended to ended (whose end joins their threads);
    // m_fillsMutex held.
    void takeEnded(std::vector<std::unique_ptr<Running>>& ended);

    // All immutable after construction.
    const QString m_directory;
    const std::string m_program;
    const Limits m_limits;
    OggCachePruner m_pruner;
    std::unique_ptr<OggSpareHelper> m_spare; // with Limits::spareHelper only
    OggCacheFiller m_filler;
    std::atomic<bool> m_stopping{false};
    // Files found whole in this process, by name hash: the inode and size of the file checked.
    std::mutex m_wholeMutex;
    std::map<uint64_t, std::pair<ino_t, off_t>> m_whole; // guarded by m_wholeMutex
    std::set<uint64_t> m_checking;                       // guarded by m_wholeMutex
    std::mutex m_fillsMutex;
    std::map<uint64_t, std::unique_ptr<Running>> m_fills; // guarded by m_fillsMutex
    // Last: it goes (and waits for its thread) first.
    DelayedWork m_background;
};
