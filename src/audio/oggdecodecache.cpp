#include "oggdecodecache.h"

#include "cafwriter.h"
#include "oggcachefill.h"
#include "oggcachelock.h"
#include "oggdecoder/oggdecoderprotocol.h"
#include "oggdecoderprocess.h"
#include "oggdecodestream.h"
#include "oggheaderreaderpool.h"
#include "uniquefd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/statvfs.h>

#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcOggVorbis, "tolvane.audio.oggvorbis", QtCriticalMsg)

static_assert(OggDecodeCache::chunkFrames == OggDecoderProtocol::maxChunkFrames);

namespace {
// The CPU a spare helper may ever be given; a decode that may take more starts its own.
constexpr std::chrono::seconds spareCpu = std::chrono::hours(1);
// Seconds of audio a fill writes before it starts the spare for the next decode.
constexpr int64_t spareAfterSeconds = 3;
} // namespace

namespace {

QString standardizedPath(const QString& path)
{
    // Resolves "." and "..", not symbolic links.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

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
        // A fill still running at exit would go on while the statics it uses are destroyed.
        std::atexit([] { shared().stopFills(); });
        return made;
    }();
    return *cache;
}

OggDecodeCache::OggDecodeCache(QString directory, std::string program, Limits limits, Space space)
    : m_directory(std::move(directory)), m_program(std::move(program)), m_limits(limits),
      m_space(std::move(space))
{
    if (!QDir().mkpath(m_directory))
        qCWarning(lcOggVorbis) << "cannot create the cache folder" << m_directory;
    if (access(m_program.c_str(), X_OK) != 0)
        qCWarning(lcOggVorbis) << "no decoder helper at" << m_program.c_str();
    removeAbandonedParts();
    if (m_limits.spareHelper)
        m_spare = OggDecodeStream::Spare::start(m_program, spareCpu);
}

OggDecodeCache::~OggDecodeCache()
{
    stopFills();
}

void OggDecodeCache::stopFills()
{
    // Each fill looks once a chunk, and a chunk comes within the watchdog's time.
    m_stopping = true;
    std::unique_lock guard(m_fillsMutex);
    m_fillEnded.wait(guard, [&] { return m_fillThreads == 0; });
}

QString OggDecodeCache::secondsText(double seconds)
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
    if (result.find('.') == std::string::npos) {
        const size_t exponent = result.find('e');
        if (exponent == std::string::npos)
            result += ".0";
        else
            result.insert(exponent, ".0");
    }
    return QString::fromStdString(result);
}

QString OggDecodeCache::cacheKey(const QString& path)
{
    int64_t size = 0;
    double modified = 0;
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        size = status.st_size;
        modified = static_cast<double>(status.st_mtim.tv_sec) +
                   static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    }
    return standardizedPath(path) + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
           secondsText(modified);
}

uint64_t OggDecodeCache::hashForKey(const QString& key)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : key.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QString OggDecodeCache::nameForKey(const QString& key)
{
    return nameForHash(hashForKey(key));
}

QString OggDecodeCache::nameForHash(uint64_t hash)
{
    return QString::asprintf("%016llx", static_cast<unsigned long long>(hash));
}

OggDecodeCache::Entry OggDecodeCache::entryFor(const QString& source) const
{
    Entry entry;
    entry.nameHash = hashForKey(cacheKey(source));
    const QString stem = m_directory + QLatin1Char('/') + nameForHash(entry.nameHash);
    entry.finalPath = stem + QStringLiteral(".caf");
    entry.partPath = stem + QStringLiteral("-part.caf");
    return entry;
}

std::optional<QString> OggDecodeCache::decoded(const QString& path)
{
    Result<QString> file = decodedFile(path);
    if (!file)
        return std::nullopt;
    return file.take();
}

Result<QString> OggDecodeCache::decodedFile(const QString& path)
{
    const Entry entry = entryFor(path);
    if (handOut(path, entry) == Hit::Served)
        return entry.finalPath;
    return fillFor(path, entry)->outcome();
}

Result<OggDecodeCache::Playable> OggDecodeCache::playable(const QString& path)
{
    const Entry entry = entryFor(path);
    // Leased before it is looked at: no prune takes it between the look and the open.
    Playable playable;
    playable.lease = lease(entry.nameHash);
    if (handOut(path, entry) == Hit::Served) {
        playable.path = entry.finalPath;
        return playable;
    }
    const std::shared_ptr<OggCacheFill> fill = fillFor(path, entry);
    if (fill->waitUntilReadable()) {
        playable.growing = fill;
        return playable;
    }
    Result<QString> outcome = fill->outcome();
    if (!outcome)
        return Result<Playable>::failure(outcome.error(), outcome.errorText());
    playable.path = outcome.take();
    return playable;
}

std::shared_ptr<OggCacheFill> OggDecodeCache::fillFor(const QString& source, const Entry& entry)
{
    std::lock_guard guard(m_fillsMutex);
    const auto running = m_fills.find(entry.finalPath);
    if (running != m_fills.end())
        return running->second;
    auto fill = std::make_shared<OggCacheFill>();
    if (m_stopping) {
        fill->ended(Result<QString>::failure(AudioError::Write, QStringLiteral("closing")));
        return fill;
    }
    // The thread counts before it exists: the destructor waits for it from here on.
    ++m_fillThreads;
    try {
        std::thread([this, fill, source, entry] {
            Result<QString> outcome =
                Result<QString>::failure(AudioError::Corrupt, QStringLiteral("decode failed"));
            try {
                outcome = decodeOnce(source, entry, *fill);
            } catch (const std::exception& error) {
                // Those waiting must hear of it, and the next request must be able to try again.
                qCWarning(lcOggVorbis) << "decode of" << source << "failed:" << error.what();
            }
            {
                std::lock_guard guard(m_fillsMutex);
                m_fills.erase(entry.finalPath);
            }
            fill->ended(std::move(outcome));
            // Last: the cache may be gone once the count is down.
            std::lock_guard guard(m_fillsMutex);
            --m_fillThreads;
            m_fillEnded.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        --m_fillThreads;
        qCWarning(lcOggVorbis) << "cannot start a decode:" << error.what();
        fill->ended(Result<QString>::failure(AudioError::Corrupt, QStringLiteral("no thread")));
        return fill;
    }
    m_fills.emplace(entry.finalPath, fill);
    return fill;
}

std::shared_ptr<const void> OggDecodeCache::lease(uint64_t nameHash)
{
    const std::shared_ptr<Leases> leases = m_leases;
    {
        std::lock_guard guard(leases->mutex);
        ++leases->held[nameHash];
    }
    return std::shared_ptr<const void>(new uint64_t(nameHash), [leases](const void* held) {
        const auto* hash = static_cast<const uint64_t*>(held);
        std::lock_guard guard(leases->mutex);
        if (--leases->held[*hash] == 0)
            leases->held.erase(*hash);
        delete hash;
    });
}

std::unique_ptr<OggDecodeStream::Spare> OggDecodeCache::takeSpare()
{
    std::lock_guard guard(m_spareMutex);
    return std::move(m_spare);
}

void OggDecodeCache::replaceSpare()
{
    std::lock_guard guard(m_spareMutex);
    if (!m_spare)
        m_spare = OggDecodeStream::Spare::start(m_program, spareCpu);
}

int64_t OggDecodeCache::freeBytes() const
{
    if (m_space.freeSpace)
        return m_space.freeSpace(m_directory);
    struct statvfs status;
    if (statvfs(QFile::encodeName(m_directory).constData(), &status) != 0)
        return -1;
    return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

OggDecodeCache::Hit OggDecodeCache::handOut(const QString& source, const Entry& entry)
{
    const QByteArray finalName = QFile::encodeName(entry.finalPath);
    // Shared: no prune removes the file between the look and the touch.
    const OggCacheLock folderLock = OggCacheLock::folder(m_directory, OggCacheLock::Mode::Shared);
    struct stat status;
    if (::stat(finalName.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return Hit::Absent;
    if (!isWhole(source, entry, status))
        return Hit::Damaged;
    // Handed out now: pruning keeps the most recently used. A touch refused (a read-only
    // cache) still hands the file out.
    if (utimensat(AT_FDCWD, finalName.constData(), nullptr, 0) == 0 || errno != ENOENT)
        return Hit::Served;
    return Hit::Absent;
}

bool OggDecodeCache::isWhole(const QString& source, const Entry& entry, const struct stat& status)
{
    const std::pair<ino_t, off_t> identity{status.st_ino, status.st_size};
    {
        std::lock_guard guard(m_wholeMutex);
        const auto known = m_whole.find(entry.nameHash);
        if (known != m_whole.end() && known->second == identity)
            return true;
    }
    // A crash or power loss between the write and the rename of an older version could leave
    // a file of any size here, empty or cut short.
    const std::optional<int64_t> frames = CafWriter::completeFrames(entry.finalPath);
    if (!frames)
        return false;
    // A stream whose header does not tell its length is taken at the file's word.
    const std::optional<OggDecoderProtocol::StreamInfo> header =
        OggHeaderReaderPool::shared().read(QFile::encodeName(source).toStdString());
    if (header && header->lengthInSamples > 0 &&
        *frames != static_cast<int64_t>(header->lengthInSamples))
        return false;
    std::lock_guard guard(m_wholeMutex);
    m_whole[entry.nameHash] = identity;
    return true;
}

void OggDecodeCache::noteWhole(const Entry& entry)
{
    struct stat status;
    if (::stat(QFile::encodeName(entry.finalPath).constData(), &status) != 0)
        return;
    std::lock_guard guard(m_wholeMutex);
    m_whole[entry.nameHash] = {status.st_ino, status.st_size};
}

Result<QString> OggDecodeCache::decodeOnce(const QString& source, const Entry& entry,
                                           OggCacheFill& fill)
{
    using R = Result<QString>;
    const QByteArray finalName = QFile::encodeName(entry.finalPath);
    const QByteArray partName = QFile::encodeName(entry.partPath);
    {
        const OggCacheLock nameLock = OggCacheLock::name(m_directory, entry.nameHash);
        if (!nameLock.isOpen()) {
            qCWarning(lcOggVorbis) << "cache folder not writable" << m_directory;
            return R::failure(AudioError::Write, QStringLiteral("cache folder not writable"));
        }
        // Another process may have decoded it while this one waited for the name.
        switch (handOut(source, entry)) {
        case Hit::Served:
            return entry.finalPath;
        case Hit::Damaged:
            qCWarning(lcOggVorbis) << "decoding again over the damaged" << entry.finalPath;
            ::unlink(finalName.constData());
            break;
        case Hit::Absent:
            break;
        }
        // A part file is what an interrupted decode, here or in another process, left behind.
        ::unlink(partName.constData());
        const Result<bool> written = decodeInto(source, entry, fill);
        if (!written) {
            ::unlink(partName.constData());
            return R::failure(written.error(), written.errorText());
        }
        // A name that cannot be taken (a folder in its place, a full or read-only file
        // system) would leave a file that decoded well unplayable: say so instead.
        if (::rename(partName.constData(), finalName.constData()) != 0) {
            const int error = errno;
            ::unlink(partName.constData());
            qCWarning(lcOggVorbis)
                << "cannot move the decoded file to" << entry.finalPath << ":" << strerror(error);
            return R::failure(AudioError::Write, QString::fromLocal8Bit(strerror(error)));
        }
        noteWhole(entry);
    }
    prune(entry.nameHash);
    return entry.finalPath;
}

Result<bool> OggDecodeCache::decodeInto(const QString& source, const Entry& entry,
                                        OggCacheFill& fill)
{
    using R = Result<bool>;
    const R undecodable = R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
    const R unwritable =
        R::failure(AudioError::Write, QStringLiteral("cannot write ") + entry.partPath);
    // The path as given: the helper decodes whatever it names now.
    UniqueFd input = OggDecoderProcess::openSource(QFile::encodeName(source).toStdString());
    struct stat status;
    if (!input || fstat(input.get(), &status) != 0) {
        qCWarning(lcOggVorbis) << "cannot open" << source;
        return R::failure(AudioError::NotFound, QStringLiteral("cannot open ") + source);
    }
    const double mebibytes = static_cast<double>(status.st_size) / (1024.0 * 1024.0);
    const auto timeout = m_limits.floor + std::chrono::duration_cast<std::chrono::milliseconds>(
                                              m_limits.perMebibyte * mebibytes);

    std::unique_ptr<OggDecodeStream> stream;
    if (m_limits.spareHelper)
        stream = OggDecodeStream::open(takeSpare(), input, timeout);
    // No spare, or one that could not take the source (which it then hands back).
    if (!stream && input)
        stream = OggDecodeStream::open(m_program, std::move(input), timeout);
    if (!stream) {
        qCWarning(lcOggVorbis) << "not a readable Ogg Vorbis stream" << source;
        return undecodable;
    }
    // The writer takes the rate as an int.
    if (stream->sampleRate() > static_cast<uint32_t>(INT_MAX))
        return undecodable;
    const auto channels = static_cast<size_t>(stream->channels());
    // A fill the disk cannot hold would fail part-way, having pushed the disk to full.
    const int64_t statedFrames = stream->statedFrames();
    const int64_t needed = statedFrames * static_cast<int64_t>(channels * sizeof(float));
    if (const int64_t free = freeBytes(); statedFrames > 0 && free >= 0 && needed > free) {
        qCWarning(lcOggVorbis) << "no room for" << needed << "bytes of" << source << "in"
                               << m_directory;
        return R::failure(AudioError::Write, QStringLiteral("not enough free space"));
    }
    std::unique_ptr<CafWriter> writer =
        CafWriter::create(entry.partPath, stream->sampleRate(), stream->channels());
    if (!writer)
        return unwritable;
    UniqueFd readable(
        ::open(QFile::encodeName(entry.partPath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!readable)
        return unwritable;
    fill.started(std::move(readable), statedFrames, writer->fileBytes(),
                 static_cast<int>(channels * sizeof(float)));

    std::vector<float> chunk(static_cast<size_t>(chunkFrames) * channels);
    bool wroteFrames = false;
    // Starting the next decode's helper holds this thread up for as long as the new process
    // takes to start (tens of milliseconds on a busy machine): only once the player reading
    // behind has seconds in hand, so that it never delays the first sound.
    const int64_t spareAfterFrames = spareAfterSeconds * static_cast<int64_t>(stream->sampleRate());
    int64_t framesWritten = 0;
    bool spareReplaced = !m_limits.spareHelper;
    for (;;) {
        const int64_t frames = stream->read(chunk.data());
        if (frames < 0) {
            qCWarning(lcOggVorbis) << "decoder failed on" << source;
            return undecodable;
        }
        if (frames == 0)
            break;
        if (m_stopping)
            return R::failure(AudioError::Write, QStringLiteral("the cache is closing"));
        if (!writer->writeInterleaved(chunk.data(), frames)) {
            qCWarning(lcOggVorbis) << "cannot write" << entry.partPath << ":" << strerror(errno);
            return unwritable;
        }
        fill.wrote(writer->fileBytes());
        wroteFrames = true;
        framesWritten += frames;
        if (!spareReplaced && framesWritten >= spareAfterFrames) {
            replaceSpare();
            spareReplaced = true;
        }
    }
    if (!wroteFrames)
        return undecodable;
    if (!spareReplaced)
        replaceSpare();
    if (!writer->finish())
        return unwritable;
    // Complete: those reading behind the writer may take it to its end now, while it goes to
    // disk.
    fill.written(writer->fileBytes());
    if (!writer->sync())
        return unwritable;
    return true;
}

void OggDecodeCache::removeAbandonedParts()
{
    const QStringList parts =
        QDir(m_directory)
            .entryList({QStringLiteral("*-part.caf")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : parts) {
        bool isHex = false;
        const uint64_t hash = name.left(16).toULongLong(&isHex, 16);
        if (!isHex || name != nameForHash(hash) + QStringLiteral("-part.caf"))
            continue;
        // A decode holds its name's lock while it writes the part file: a part file whose lock
        // is free was left by a process that died (kill -9, a power loss).
        const OggCacheLock nameLock = OggCacheLock::tryName(m_directory, hash);
        if (nameLock.isHeld() && QFile::remove(m_directory + QLatin1Char('/') + name))
            qCDebug(lcOggVorbis) << "removed the abandoned" << name;
    }
}

void OggDecodeCache::prune(uint64_t kept)
{
    // Exclusive: nobody hands out a file while its date is judged and it may be removed.
    const OggCacheLock folderLock =
        OggCacheLock::folder(m_directory, OggCacheLock::Mode::Exclusive);
    removeAbandonedParts();
    QDir folder(m_directory);
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    struct Complete {
        QDateTime modified;
        QString path;
        int64_t size;
        bool keep;
    };
    std::vector<Complete> complete;
    {
        std::lock_guard guard(m_leases->mutex);
        for (const QFileInfo& entry : entries) {
            if (entry.suffix() != QLatin1String("caf") ||
                entry.fileName().contains(QLatin1String("-part")))
                continue;
            bool isHex = false;
            const uint64_t hash = entry.fileName().left(16).toULongLong(&isHex, 16);
            const bool keep = isHex && (hash == kept || m_leases->held.count(hash) > 0);
            complete.push_back(
                {entry.lastModified(), entry.absoluteFilePath(), entry.size(), keep});
        }
    }
    // An unreadable date is invalid and so older than any other.
    std::stable_sort(complete.begin(), complete.end(), [](const auto& a, const auto& b) {
        if (!a.modified.isValid() || !b.modified.isValid())
            return a.modified.isValid() && !b.modified.isValid();
        return a.modified > b.modified;
    });
    // A tenth of what is free now, with what the cache holds counted as free: the cache gives
    // it back when it shrinks.
    int64_t held = 0;
    for (const Complete& file : complete)
        held += file.size;
    const int64_t free = freeBytes();
    const int64_t budget =
        free < 0 ? m_space.budgetBytes : std::min(m_space.budgetBytes, (free + held) / 10);
    // The kept ones count first: what is left of the budget goes to the newest others.
    int64_t used = 0;
    int count = 0;
    for (const Complete& file : complete) {
        if (file.keep) {
            used += file.size;
            ++count;
        }
    }
    for (const Complete& file : complete) {
        if (file.keep)
            continue;
        if (count < keptFiles && used + file.size <= budget) {
            used += file.size;
            ++count;
        } else {
            QFile::remove(file.path);
        }
    }
}
