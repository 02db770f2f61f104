#include "oggdecodecache.h"

#include "cafwriter.h"
#include "oggcachefill.h"
#include "oggcachelock.h"
#include "oggdecoder/oggdecoderprotocol.h"
#include "oggdecoderprocess.h"
#include "oggheaderreaderpool.h"
#include "regularfile.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcOggVorbis, "tolvane.audio.oggvorbis", QtCriticalMsg)

namespace {

std::atomic<OggDecodeCache*> sharedCache{nullptr};

// How long a request waits past the decode's own limit for its first frames: the fill fails at
// that limit, and this only bounds a wait for a fill that cannot even do that.
constexpr std::chrono::seconds firstFramesGrace(5);

} // namespace

OggDecodeCache& OggDecodeCache::shared()
{
    // Never destroyed: background decodes may still run while the process exits.
    static OggDecodeCache* cache = [] {
        QString base = qEnvironmentVariable("XDG_CACHE_HOME");
        if (base.isEmpty() || QDir::isRelativePath(base))
            base = QDir::homePath() + QStringLiteral("/.cache");
        Limits limits;
        limits.spareHelper = true;
        auto* made =
            new OggDecodeCache(QDir::cleanPath(base + QStringLiteral("/us.tolvane.player/ogg")),
                               OggDecoderProcess::program(), limits);
        sharedCache = made;
        // A fill still running at exit would go on while the statics it uses are destroyed. It
        // ends within moments of being stopped; one blocked in the kernel is not waited for.
        std::atexit([] {
            shared().shutdown();
            shared().waitUntilStopped(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(500));
        });
        return made;
    }();
    return *cache;
}

OggDecodeCache* OggDecodeCache::sharedIfMade()
{
    return sharedCache.load();
}

OggDecodeCache::OggDecodeCache(QString directory, std::string program, Limits limits, Space space)
    : m_directory(std::move(directory)), m_program(std::move(program)), m_limits(limits),
      m_pruner(m_directory, std::move(space)),
      m_spare(limits.spareHelper ? std::make_unique<OggSpareHelper>(m_program) : nullptr),
      m_filler(m_program, limits, m_pruner, m_spare.get())
{
    if (!QDir().mkpath(m_directory))
        qCWarning(lcOggVorbis) << "cannot create the cache folder" << m_directory;
    if (access(m_program.c_str(), X_OK) != 0)
        qCWarning(lcOggVorbis) << "no decoder helper at" << m_program.c_str();
    m_pruner.removeAbandonedParts();
    // Ready for the next decode, once the player has made its first sound.
    if (m_spare)
        m_background.post(m_limits.backgroundDelay, [this](std::stop_token) { m_spare->start(); });
}

OggDecodeCache::~OggDecodeCache()
{
    shutdown();
    m_background.stop();
    std::map<uint64_t, std::unique_ptr<Running>> fills;
    {
        std::lock_guard guard(m_fillsMutex);
        fills.swap(m_fills);
    }
    // Each thread is joined as its entry goes.
    fills.clear();
}

void OggDecodeCache::shutdown()
{
    m_stopping = true;
    m_background.stop();
    if (m_spare)
        m_spare->stop();
    std::lock_guard guard(m_fillsMutex);
    for (const auto& [hash, running] : m_fills) {
        // Its stop kills its helper; the part file goes here, in case the thread is held up.
        running->thread.request_stop();
        if (running->ownsPart)
            ::unlink(QFile::encodeName(running->paths.partPath).constData());
    }
}

bool OggDecodeCache::waitUntilStopped(std::chrono::steady_clock::time_point deadline)
{
    std::vector<std::shared_ptr<OggCacheFill>> fills;
    {
        std::lock_guard guard(m_fillsMutex);
        for (const auto& [hash, running] : m_fills) {
            if (running->fill)
                fills.push_back(running->fill);
        }
    }
    bool ended = m_background.waitUntilIdle(deadline);
    for (const std::shared_ptr<OggCacheFill>& fill : fills)
        ended = fill->waitUntilEnded(deadline) && ended;
    return ended;
}

void OggDecodeCache::prepareFor(const QString& path)
{
    if (!m_spare || m_stopping)
        return;
    const OggCacheName::Paths paths = OggCacheName::pathsForSource(m_directory, path);
    struct stat status;
    if (::stat(QFile::encodeName(paths.finalPath).constData(), &status) != 0)
        m_spare->start();
}

std::optional<QString> OggDecodeCache::decoded(const QString& path)
{
    Result<QString> file = decodedFile(path);
    if (!file)
        return std::nullopt;
    return file.take();
}

Result<QString> OggDecodeCache::decodedFile(const QString& path, std::stop_token stop)
{
    const OggCacheName::Paths paths = OggCacheName::pathsForSource(m_directory, path);
    if (handOut(path, paths) == Hit::Served)
        return paths.finalPath;
    return fillFor(path, paths)->outcome(stop);
}

Result<OggDecodeCache::Playable> OggDecodeCache::playable(const QString& path, std::stop_token stop)
{
    using R = Result<Playable>;
    const OggCacheName::Paths paths = OggCacheName::pathsForSource(m_directory, path);
    // Leased before it is looked at: no prune takes it between the look and the open.
    Playable playable;
    playable.lease = m_pruner.lease(paths.hash);
    if (handOut(path, paths) == Hit::Served) {
        playable.path = paths.finalPath;
        return playable;
    }
    const std::shared_ptr<OggCacheFill> fill = fillFor(path, paths);
    const auto deadline =
        std::chrono::steady_clock::now() + m_limits.firstFrames + firstFramesGrace;
    switch (fill->waitUntilReadable(stop, deadline)) {
    case OggCacheFill::Wait::Readable:
        playable.growing = fill;
        return playable;
    case OggCacheFill::Wait::GaveUp:
        if (stop.stop_requested())
            return R::failure(AudioError::Write, QStringLiteral("no longer wanted"));
        qCWarning(lcOggVorbis) << "no frames of" << path << "in time";
        return R::failure(AudioError::Corrupt, QStringLiteral("the decoder gave no frames"));
    case OggCacheFill::Wait::Ended:
        break;
    }
    Result<QString> outcome = fill->outcome();
    if (!outcome)
        return R::failure(outcome.error(), outcome.errorText());
    playable.path = outcome.take();
    return playable;
}

std::shared_ptr<OggCacheFill> OggDecodeCache::fillFor(const QString& source,
                                                      const OggCacheName::Paths& paths)
{
    // Joined once the lock is let go, after the new fill has started.
    std::vector<std::unique_ptr<Running>> ended;
    std::lock_guard guard(m_fillsMutex);
    takeEnded(ended);
    const auto running = m_fills.find(paths.hash);
    if (running != m_fills.end())
        return running->second->fill;
    auto fill = std::make_shared<OggCacheFill>();
    if (m_stopping) {
        fill->ended(Result<QString>::failure(AudioError::Write, QStringLiteral("closing")));
        return fill;
    }
    auto made = std::make_unique<Running>();
    made->fill = fill;
    made->paths = paths;
    Running* entry = made.get();
    try {
        made->thread = std::jthread([this, entry, source](std::stop_token stop) {
            Result<QString> outcome =
                Result<QString>::failure(AudioError::Corrupt, QStringLiteral("decode failed"));
            try {
                outcome = decodeOnce(source, *entry, stop);
            } catch (const std::exception& error) {
                // Those waiting must hear of it, and the next request must be able to try again.
                qCWarning(lcOggVorbis) << "decode of" << source << "failed:" << error.what();
                ::unlink(QFile::encodeName(entry->paths.partPath).constData());
                entry->ownsPart = false;
            }
            entry->fill->ended(std::move(outcome));
            // Last: the entry may be reaped once its fill is out. The fill's descriptor goes
            // with its last reader (or here), never on the thread of the next request, which
            // would otherwise pay for giving back a pruned file's blocks.
            std::shared_ptr<OggCacheFill> done;
            std::lock_guard guard(m_fillsMutex);
            done = std::move(entry->fill);
        });
    } catch (const std::system_error& error) {
        qCWarning(lcOggVorbis) << "cannot start a decode:" << error.what();
        fill->ended(Result<QString>::failure(AudioError::Corrupt, QStringLiteral("no thread")));
        return fill;
    }
    m_fills.emplace(paths.hash, std::move(made));
    return fill;
}

void OggDecodeCache::takeEnded(std::vector<std::unique_ptr<Running>>& ended)
{
    for (auto entry = m_fills.begin(); entry != m_fills.end();) {
        if (!entry->second->fill) {
            ended.push_back(std::move(entry->second));
            entry = m_fills.erase(entry);
        } else {
            ++entry;
        }
    }
}

OggDecodeCache::Hit OggDecodeCache::handOut(const QString& source, const OggCacheName::Paths& paths)
{
    const QByteArray finalName = QFile::encodeName(paths.finalPath);
    // Shared: no prune removes the file between the look and the touch.
    const OggCacheLock folderLock = OggCacheLock::folder(m_directory, OggCacheLock::Mode::Shared);
    struct stat status;
    if (::stat(finalName.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return Hit::Absent;
    if (!knownWhole(paths.hash, status)) {
        // A crash or power loss between the write and the rename of an older version could
        // leave a file of any size here, empty or cut short.
        const std::optional<int64_t> frames = CafWriter::completeFrames(paths.finalPath);
        if (!frames)
            return Hit::Damaged;
        checkLater(source, paths, *frames, status);
    }
    // Handed out now: pruning keeps the most recently used. A touch refused (a read-only
    // cache) still hands the file out.
    if (utimensat(AT_FDCWD, finalName.constData(), nullptr, 0) == 0 || errno != ENOENT)
        return Hit::Served;
    return Hit::Absent;
}

bool OggDecodeCache::knownWhole(uint64_t nameHash, const struct stat& status)
{
    std::lock_guard guard(m_wholeMutex);
    const auto known = m_whole.find(nameHash);
    return known != m_whole.end() &&
           known->second == std::pair<ino_t, off_t>{status.st_ino, status.st_size};
}

void OggDecodeCache::noteWhole(uint64_t nameHash, const struct stat& status)
{
    std::lock_guard guard(m_wholeMutex);
    m_whole[nameHash] = {status.st_ino, status.st_size};
}

void OggDecodeCache::checkLater(const QString& source, const OggCacheName::Paths& paths,
                                int64_t frames, const struct stat& status)
{
    {
        std::lock_guard guard(m_wholeMutex);
        if (!m_checking.insert(paths.hash).second)
            return;
    }
    const std::pair<ino_t, off_t> identity{status.st_ino, status.st_size};
    m_background.post(m_limits.backgroundDelay,
                      [this, source, paths, frames, identity](std::stop_token stop) {
                          if (!stop.stop_requested())
                              check(source, paths, frames, identity);
                          std::lock_guard guard(m_wholeMutex);
                          m_checking.erase(paths.hash);
                      });
}

void OggDecodeCache::check(const QString& source, const OggCacheName::Paths& paths, int64_t frames,
                           std::pair<ino_t, off_t> identity)
{
    const RegularFile::Opened opened = RegularFile::open(source);
    if (!opened.fd)
        return;
    const std::optional<OggDecoderProtocol::StreamInfo> header =
        OggHeaderReaderPool::shared().read(opened.fd.get());
    // A helper that cannot tell says nothing against the file; nor does a stream that does
    // not state its length.
    if (!header)
        return;
    const bool whole =
        header->lengthInSamples == 0 || frames == static_cast<int64_t>(header->lengthInSamples);
    const QByteArray finalName = QFile::encodeName(paths.finalPath);
    const OggCacheLock folderLock =
        OggCacheLock::folder(m_directory, OggCacheLock::Mode::Exclusive);
    struct stat status;
    if (::stat(finalName.constData(), &status) != 0 ||
        std::pair<ino_t, off_t>{status.st_ino, status.st_size} != identity)
        return;
    if (whole) {
        noteWhole(paths.hash, status);
        return;
    }
    // Those reading it now read it to its end; the next request decodes again.
    qCWarning(lcOggVorbis) << "removing" << paths.finalPath << "of" << frames
                           << "frames: its source" << source << "states" << header->lengthInSamples;
    ::unlink(finalName.constData());
}

Result<QString> OggDecodeCache::decodeOnce(const QString& source, Running& running,
                                           std::stop_token stop)
{
    using R = Result<QString>;
    const OggCacheName::Paths& paths = running.paths;
    const QByteArray finalName = QFile::encodeName(paths.finalPath);
    const QByteArray partName = QFile::encodeName(paths.partPath);
    const R closing = R::failure(AudioError::Write, QStringLiteral("the cache is closing"));
    {
        const OggCacheLock nameLock = OggCacheLock::name(m_directory, paths.hash, stop);
        if (stop.stop_requested())
            return closing;
        if (!nameLock.isOpen()) {
            qCWarning(lcOggVorbis) << "cache folder not writable" << m_directory;
            return R::failure(AudioError::Write, QStringLiteral("cache folder not writable"));
        }
        // Another process may have decoded it while this one waited for the name.
        switch (handOut(source, paths)) {
        case Hit::Served:
            return paths.finalPath;
        case Hit::Damaged:
            qCWarning(lcOggVorbis) << "decoding again over the damaged" << paths.finalPath;
            ::unlink(finalName.constData());
            break;
        case Hit::Absent:
            break;
        }
        running.ownsPart = true;
        const auto givePartUp = [&] {
            ::unlink(partName.constData());
            running.ownsPart = false;
        };
        // A part file is what an interrupted decode, here or in another process, left behind.
        ::unlink(partName.constData());
        const Result<bool> written = m_filler.fill(source, paths, *running.fill, stop);
        if (!written || stop.stop_requested()) {
            givePartUp();
            return written ? closing : R::failure(written.error(), written.errorText());
        }
        // A name that cannot be taken (a folder in its place, a full or read-only file
        // system) would leave a file that decoded well unplayable: say so instead.
        if (::rename(partName.constData(), finalName.constData()) != 0) {
            const int error = errno;
            givePartUp();
            qCWarning(lcOggVorbis)
                << "cannot move the decoded file to" << paths.finalPath << ":" << strerror(error);
            return R::failure(AudioError::Write, QString::fromLocal8Bit(strerror(error)));
        }
        running.ownsPart = false;
        struct stat status;
        if (::stat(finalName.constData(), &status) == 0)
            noteWhole(paths.hash, status);
    }
    m_pruner.prune(paths.hash);
    return paths.finalPath;
}
