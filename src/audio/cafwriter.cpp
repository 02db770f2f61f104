#include "cafwriter.h"

#include <QFile>
#include <QLoggingCategory>
#include <QtEndian>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

Q_LOGGING_CATEGORY(lcCafWriter, "tolvane.audio.cafwriter", QtCriticalMsg)

namespace {

constexpr int64_t writeBackBytes = 8 << 20;
// 'caff', version 1, flags; then chunks of a type and a big-endian 64-bit size: the format,
// padding to the header's length, and the data, whose body starts with an edit count.
constexpr int64_t descriptionAt = 8;
constexpr int64_t descriptionBytes = 32;
constexpr int64_t freeAt = descriptionAt + 12 + descriptionBytes;
constexpr int64_t dataAt = CafWriter::headerBytes - 16;
constexpr int64_t dataSizeAt = dataAt + 4;
// kCAFLinearPCMFormatFlagIsFloat | kCAFLinearPCMFormatFlagIsLittleEndian
constexpr quint32 floatLittleEndian = 3;

void putChunk(QByteArray& header, int64_t at, const char* type, qint64 size)
{
    std::memcpy(header.data() + at, type, 4);
    qToBigEndian<qint64>(size, header.data() + at + 4);
}

QByteArray headerFor(double sampleRate, int channelCount)
{
    QByteArray header(CafWriter::headerBytes, '\0');
    char* bytes = header.data();
    std::memcpy(bytes, "caff", 4);
    qToBigEndian<quint16>(1, bytes + 4);
    putChunk(header, descriptionAt, "desc", descriptionBytes);
    char* description = bytes + descriptionAt + 12;
    quint64 rateBits;
    std::memcpy(&rateBits, &sampleRate, sizeof rateBits);
    qToBigEndian<quint64>(rateBits, description);
    std::memcpy(description + 8, "lpcm", 4);
    qToBigEndian<quint32>(floatLittleEndian, description + 12);
    qToBigEndian<quint32>(static_cast<quint32>(4 * channelCount), description + 16);
    qToBigEndian<quint32>(1, description + 20);
    qToBigEndian<quint32>(static_cast<quint32>(channelCount), description + 24);
    qToBigEndian<quint32>(32, description + 28);
    putChunk(header, freeAt, "free", dataAt - freeAt - 12);
    // Unknown: to the end of the file, while it is written.
    putChunk(header, dataAt, "data", -1);
    return header;
}

} // namespace

std::unique_ptr<CafWriter> CafWriter::create(const QString& path, double sampleRate,
                                             int channelCount)
{
    if (channelCount < 1 || !(sampleRate >= 1) || !std::isfinite(sampleRate))
        return nullptr;
    UniqueFd fd(::open(QFile::encodeName(path).constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) {
        qCWarning(lcCafWriter) << "cannot create" << path << strerror(errno);
        return nullptr;
    }
    const QByteArray header = headerFor(sampleRate, channelCount);
    if (::write(fd.get(), header.constData(), static_cast<size_t>(header.size())) !=
        header.size()) {
        qCWarning(lcCafWriter) << "cannot write" << path << strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<CafWriter>(new CafWriter(std::move(fd), channelCount));
}

CafWriter::CafWriter(UniqueFd fd, int channelCount)
    : m_fd(std::move(fd)), m_channelCount(channelCount)
{}

CafWriter::~CafWriter() = default;

bool CafWriter::reserve(int64_t frames)
{
    if (!m_fd || frames <= 0)
        return true;
    // Where the file system cannot set space aside, the writes find out as they go.
    return fallocate(m_fd.get(), FALLOC_FL_KEEP_SIZE, 0, headerBytes + frames * frameBytes()) ==
               0 ||
           (errno != ENOSPC && errno != EFBIG);
}

bool CafWriter::appended(int64_t frames)
{
    if (!m_fd || m_finished || frames < 0)
        return false;
    m_frames += frames;
    struct stat status {};
    if (fstat(m_fd.get(), &status) != 0 || status.st_size < fileBytes())
        return false;
    // Start writing back what is written while the decode goes on, so that the sync at the end
    // finds little left to wait for.
    m_unsynced += frames * frameBytes();
    if (m_unsynced >= writeBackBytes) {
        sync_file_range(m_fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        m_unsynced = 0;
    }
    return true;
}

bool CafWriter::finish()
{
    struct stat status {};
    if (!m_fd || m_finished || fstat(m_fd.get(), &status) != 0 || status.st_size != fileBytes())
        return false;
    char size[8];
    qToBigEndian<qint64>(4 + m_frames * frameBytes(), size);
    m_finished = pwrite(m_fd.get(), size, sizeof size, dataSizeAt) == sizeof size;
    return m_finished;
}

bool CafWriter::sync()
{
    // On disk before anyone renames it into place: after a power loss a cache file is whole
    // or absent, never a name over missing data.
    const bool synced = m_finished && fsync(m_fd.get()) == 0;
    m_fd.reset();
    return synced;
}

std::optional<int64_t> CafWriter::completeFrames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // 'caff', version 1, flags; then chunks of a type, a big-endian 64-bit size and the body.
    const QByteArray head = file.read(8);
    if (head.size() != 8 || !head.startsWith("caff") ||
        qFromBigEndian<quint16>(head.constData() + 4) != 1)
        return std::nullopt;
    int64_t bytesPerPacket = 0;
    int64_t framesPerPacket = 0;
    while (true) {
        const QByteArray chunk = file.read(12);
        if (chunk.size() != 12)
            return std::nullopt;
        const auto chunkSize = qFromBigEndian<qint64>(chunk.constData() + 4);
        const qint64 body = file.pos();
        if (chunk.startsWith("desc")) {
            // Rate (8), format (4), flags (4), bytes per packet (4), frames per packet (4)...
            const QByteArray description = file.read(32);
            if (chunkSize < 32 || description.size() != 32)
                return std::nullopt;
            bytesPerPacket = qFromBigEndian<quint32>(description.constData() + 16);
            framesPerPacket = qFromBigEndian<quint32>(description.constData() + 20);
        } else if (chunk.startsWith("data")) {
            // The data starts with an edit count; -1 (unknown size) is a file still being
            // written.
            if (bytesPerPacket <= 0 || framesPerPacket <= 0 || chunkSize < 4 ||
                chunkSize > size - body || (chunkSize - 4) % bytesPerPacket != 0)
                return std::nullopt;
            return (chunkSize - 4) / bytesPerPacket * framesPerPacket;
        }
        if (chunkSize < 0 || chunkSize > size - body || !file.seek(body + chunkSize))
            return std::nullopt;
    }
}
