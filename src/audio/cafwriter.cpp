#include "cafwriter.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCafWriter, "tolvane.audio.cafwriter", QtCriticalMsg)

std::unique_ptr<CafWriter> CafWriter::create(const QString& path, double sampleRate,
                                             int channelCount)
{
    if (channelCount < 1 || !(sampleRate >= 1))
        return nullptr;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channelCount;
    // Little-endian: a big-endian float CAF costs twice the write and reads back slower.
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    SndfilePtr file(sf_open(path.toUtf8().constData(), SFM_WRITE, &info));
    if (!file) {
        qCWarning(lcCafWriter) << "cannot create" << path << sf_strerror(nullptr);
        return nullptr;
    }
    return std::unique_ptr<CafWriter>(new CafWriter(std::move(file), channelCount));
}

CafWriter::CafWriter(SndfilePtr file, int channelCount)
    : m_file(std::move(file)), m_channelCount(channelCount)
{}

CafWriter::~CafWriter() = default;

bool CafWriter::writeInterleaved(const float* samples, int64_t frames)
{
    if (!m_file)
        return false;
    if (frames <= 0)
        return true;
    return sf_writef_float(m_file.get(), samples, frames) == frames;
}

bool CafWriter::close()
{
    if (!m_file)
        return false;
    sf_write_sync(m_file.get());
    const bool ok = sf_error(m_file.get()) == SF_ERR_NO_ERROR;
    return sf_close(m_file.release()) == 0 && ok;
}
