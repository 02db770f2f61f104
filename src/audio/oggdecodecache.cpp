#include "oggdecodecache.h"

#include "audiofile.h"
#include "cafwriter.h"
#include "oggdecoder/oggdecoderprotocol.h"
#include "oggdecoderprocess.h"
#include "oggdecodestream.h"
#include "uniquefd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcOggVorbis, "tolvane.audio.oggvorbis", QtCriticalMsg)

static_assert(OggDecodeCache::chunkFrames == OggDecoderProtocol::maxChunkFrames);

namespace {

// The one lock around all cache work in this process, whatever the instance.
std::mutex g_cacheMutex;

// Holds an exclusive flock on the folder's ".lock" while it lives; other processes running
// the player wait on it. Never removed: pruning only looks at ".caf" files.
class FolderLock {
public:
    explicit FolderLock(const QString& directory)
        : m_fd(::open(QFile::encodeName(directory + QStringLiteral("/.lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644))
    {
        while (m_fd && flock(m_fd.get(), LOCK_EX) != 0) {
            // A file system without locks (NFS without lockd: ENOLCK) still gets its cache,
            // guarded within this process only.
            if (errno != EINTR) {
                qCWarning(lcOggVorbis) << "cache folder cannot be locked:" << strerror(errno);
                break;
            }
        }
    }
    // False when the lock file cannot be created: nothing else can be written there either.
    bool writable() const { return bool(m_fd); }

private:
    UniqueFd m_fd; // closing it releases the lock
};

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
        return new OggDecodeCache(QDir::cleanPath(base + QStringLiteral("/us.tolvane.player/ogg")),
                                  OggDecoderProcess::program());
    }();
    return *cache;
}

OggDecodeCache::OggDecodeCache(QString directory, std::string program, Limits limits)
    : m_directory(std::move(directory)), m_program(std::move(program)), m_limits(limits)
{
    if (!QDir().mkpath(m_directory))
        qCWarning(lcOggVorbis) << "cannot create the cache folder" << m_directory;
    if (access(m_program.c_str(), X_OK) != 0)
        qCWarning(lcOggVorbis) << "no decoder helper at" << m_program.c_str();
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

QString OggDecodeCache::nameForKey(const QString& key)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : key.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return QString::asprintf("%016llx", static_cast<unsigned long long>(hash));
}

std::optional<QString> OggDecodeCache::decoded(const QString& path)
{
    const QString name = cacheName(path);
    const QString finalPath = m_directory + QLatin1Char('/') + name + QStringLiteral(".caf");
    const QString partPath = m_directory + QLatin1Char('/') + name + QStringLiteral("-part.caf");
    const QByteArray finalName = QFile::encodeName(finalPath);
    const QByteArray partName = QFile::encodeName(partPath);

    std::lock_guard guard(g_cacheMutex);
    const FolderLock folderLock(m_directory);
    struct stat status;
    if (::stat(finalName.constData(), &status) == 0) {
        // Handed out now: pruning keeps the most recently used.
        utimensat(AT_FDCWD, finalName.constData(), nullptr, 0);
        return finalPath;
    }
    if (!folderLock.writable()) {
        qCWarning(lcOggVorbis) << "cache folder not writable" << m_directory;
        return std::nullopt;
    }

    // A part file is what an interrupted decode, here or in another process, left behind.
    ::unlink(partName.constData());
    if (!decodeInto(path, partPath)) {
        ::unlink(partName.constData());
        return std::nullopt;
    }
    ::rename(partName.constData(), finalName.constData());
    prune();
    return finalPath;
}

bool OggDecodeCache::decodeInto(const QString& source, const QString& partPath)
{
    // The path as given: the helper decodes whatever it names now.
    UniqueFd input = OggDecoderProcess::openSource(QFile::encodeName(source).toStdString());
    struct stat status;
    if (!input || fstat(input.get(), &status) != 0) {
        qCWarning(lcOggVorbis) << "cannot open" << source;
        return false;
    }
    const double mebibytes = static_cast<double>(status.st_size) / (1024.0 * 1024.0);
    const auto timeout = m_limits.floor + std::chrono::duration_cast<std::chrono::milliseconds>(
                                              m_limits.perMebibyte * mebibytes);

    std::unique_ptr<OggDecodeStream> stream =
        OggDecodeStream::open(m_program, std::move(input), timeout);
    if (!stream) {
        qCWarning(lcOggVorbis) << "not a readable Ogg Vorbis stream" << source;
        return false;
    }
    // The writer takes the rate as an int.
    if (stream->sampleRate() > static_cast<uint32_t>(INT_MAX))
        return false;
    std::unique_ptr<CafWriter> writer =
        CafWriter::create(partPath, stream->sampleRate(), stream->channels());
    if (!writer)
        return false;
    // stb_vorbis decodes coupled multichannel streams (libvorbis's default for 5.1) into noise
    // far above full scale (nothings/stb#879, #1594, Debian's 0.0~git20220908), and keeps the
    // Vorbis channel order, which is not the order the output plays. Such a stream, once the
    // helper has found it a valid Vorbis stream, is decoded by FFmpeg like every other format.
    if (stream->channels() > 2) {
        stream.reset();
        return decodeMultichannel(source, *writer);
    }

    const auto channels = static_cast<size_t>(stream->channels());
    std::vector<float> chunk(static_cast<size_t>(chunkFrames) * channels);
    bool wroteFrames = false;
    for (;;) {
        const int64_t frames = stream->read(chunk.data());
        if (frames < 0) {
            qCWarning(lcOggVorbis) << "decoder failed on" << source;
            return false;
        }
        if (frames == 0)
            break;
        if (!writer->writeInterleaved(chunk.data(), frames)) {
            qCWarning(lcOggVorbis) << "cannot write" << partPath;
            return false;
        }
        wroteFrames = true;
    }
    return writer->close() && wroteFrames;
}

bool OggDecodeCache::decodeMultichannel(const QString& source, CafWriter& writer)
{
    auto file = AudioFile::open(source);
    if (!file || (*file)->fileFormat().channelCount != writer.channelCount()) {
        qCWarning(lcOggVorbis) << "cannot decode" << source;
        return false;
    }
    std::vector<float> chunk(static_cast<size_t>(chunkFrames) *
                             static_cast<size_t>(writer.channelCount()));
    bool wroteFrames = false;
    for (;;) {
        const ReadResult result = (*file)->readInterleaved(chunk.data(), chunkFrames);
        if (result.status == ReadStatus::Error)
            return false;
        if (result.status == ReadStatus::EndOfStream)
            break;
        if (!writer.writeInterleaved(chunk.data(), result.frames))
            return false;
        wroteFrames = true;
    }
    return writer.close() && wroteFrames;
}

void OggDecodeCache::prune()
{
    QDir folder(m_directory);
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<std::pair<QDateTime, QString>> complete;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == QLatin1String("caf") &&
            !entry.fileName().contains(QLatin1String("-part")))
            complete.emplace_back(entry.lastModified(), entry.absoluteFilePath());
    }
    if (complete.size() <= static_cast<size_t>(keptFiles))
        return;
    // An unreadable date is invalid and so older than any other.
    std::stable_sort(complete.begin(), complete.end(), [](const auto& a, const auto& b) {
        if (!a.first.isValid() || !b.first.isValid())
            return a.first.isValid() && !b.first.isValid();
        return a.first > b.first;
    });
    for (size_t i = keptFiles; i < complete.size(); ++i)
        QFile::remove(complete[i].second);
}
