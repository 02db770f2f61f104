#include "cafwriter.h"

#include <QFile>
#include <QLoggingCategory>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcCafWriter, "tolvane.audio.cafwriter", QtCriticalMsg)

namespace {

constexpr int64_t writeBackBytes = 8 << 20;

// The offset of the data chunk's size field in the header libsndfile wrote, -1 when there is
// none: chunks of a type, a big-endian 64-bit size and the body follow the 8-byte file header.
int64_t dataSizeField(int fd)
{
    char header[8192];
    const ssize_t got = pread(fd, header, sizeof header, 0);
    for (int64_t at = 8; got > 0 && at + 12 <= got;) {
        const auto size = qFromBigEndian<qint64>(header + at + 4);
        if (std::memcmp(header + at, "data", 4) == 0)
            return at + 4;
        if (size < 0 || size > got)
            return -1;
        at += 12 + size;
    }
    return -1;
}

} // namespace

std::unique_ptr<CafWriter> CafWriter::create(const QString& path, double sampleRate,
                                             int channelCount)
{
    if (channelCount < 1 || !(sampleRate >= 1))
        return nullptr;
    UniqueFd fd(::open(QFile::encodeName(path).constData(),
                       O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) {
        qCWarning(lcCafWriter) << "cannot create" << path << strerror(errno);
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channelCount;
    // Little-endian: a big-endian float CAF costs twice the write and reads back slower.
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    // The descriptor stays ours, to sync the file once libsndfile has finished it.
    SndfilePtr file(sf_open_fd(fd.get(), SFM_WRITE, &info, SF_FALSE));
    if (!file) {
        qCWarning(lcCafWriter) << "cannot create" << path << sf_strerror(nullptr);
        return nullptr;
    }
    // Nobody reads the peak chunk, and keeping it costs a pass over every sample written.
    sf_command(file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const int64_t sizeField = dataSizeField(fd.get());
    // The size field, then the edit count (4 bytes), then the frames, where libsndfile writes.
    const int64_t dataStart = lseek(fd.get(), 0, SEEK_CUR);
    if (sizeField < 0 || dataStart != sizeField + 12) {
        qCWarning(lcCafWriter) << "no data chunk where expected in" << path;
        return nullptr;
    }
    return std::unique_ptr<CafWriter>(
        new CafWriter(std::move(fd), std::move(file), channelCount, dataStart, sizeField));
}

CafWriter::CafWriter(UniqueFd fd, SndfilePtr file, int channelCount, int64_t dataStart,
                     int64_t sizeField)
    : m_fd(std::move(fd)), m_file(std::move(file)), m_channelCount(channelCount),
      m_dataStart(dataStart), m_sizeField(sizeField)
{}

CafWriter::~CafWriter() = default;

bool CafWriter::writeInterleaved(const float* samples, int64_t frames)
{
    if (!m_file)
        return false;
    if (frames <= 0)
        return true;
    if (sf_writef_float(m_file.get(), samples, frames) != frames)
        return false;
    // libsndfile writes the header again with the first frames: the mark goes on after them.
    if (m_frames == 0) {
        const char unknown[8] = {'\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff'};
        if (pwrite(m_fd.get(), unknown, sizeof unknown, m_sizeField) != sizeof unknown)
            return false;
    }
    m_frames += frames;
    // Start writing back what is written while the decode goes on, so that the sync at close
    // finds little left to wait for.
    m_unsynced += frames * m_channelCount * static_cast<int64_t>(sizeof(float));
    if (m_unsynced >= writeBackBytes) {
        sync_file_range(m_fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        m_unsynced = 0;
    }
    return true;
}

bool CafWriter::close()
{
    return finish() && sync();
}

bool CafWriter::finish()
{
    if (!m_file)
        return false;
    const bool written = sf_error(m_file.get()) == SF_ERR_NO_ERROR;
    // Closing writes the final header (the data chunk's size).
    const bool closed = sf_close(m_file.release()) == 0;
    m_finished = written && closed;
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
