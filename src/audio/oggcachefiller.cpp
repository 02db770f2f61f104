#include "oggcachefiller.h"

#include "cafwriter.h"
#include "oggcachefill.h"
#include "oggcachepruner.h"
#include "oggdecodestream.h"
#include "oggsparehelper.h"
#include "oggvorbislog.h"
#include "regularfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Seconds of audio a fill writes before it starts the spare for the next decode.
constexpr int64_t spareAfterSeconds = 3;

} // namespace

OggCacheFiller::OggCacheFiller(std::string program, OggDecodeLimits limits,
                               const OggCachePruner& pruner, OggSpareHelper* spare)
    : m_program(std::move(program)), m_limits(limits), m_pruner(pruner), m_spare(spare)
{}

Result<bool> OggCacheFiller::fill(const QString& source, const OggCacheName::Paths& paths,
                                  OggCacheFill& fill, std::stop_token stop) const
{
    using R = Result<bool>;
    const R undecodable = R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
    const R unwritable =
        R::failure(AudioError::Write, QStringLiteral("cannot write ") + paths.partPath);
    const R stopped = R::failure(AudioError::Write, QStringLiteral("the cache is closing"));
    // The path as given: the helper decodes whatever it names now.
    RegularFile::Opened input = RegularFile::open(source);
    if (!input.fd) {
        qCWarning(lcOggVorbis) << "not a regular file that can be read:" << source;
        return R::failure(AudioError::NotFound, QStringLiteral("cannot open ") + source);
    }
    const double mebibytes = static_cast<double>(input.size) / (1024.0 * 1024.0);
    const auto timeout = m_limits.floor + std::chrono::duration_cast<std::chrono::milliseconds>(
                                              m_limits.perMebibyte * mebibytes);

    // The first frames within firstFrames of the request: the format, then the first chunk.
    const auto firstFramesBy = std::chrono::steady_clock::now() + m_limits.firstFrames;
    // A stop wakes every wait for the helper, which is then killed.
    const UniqueFd cancel(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancel)
        return undecodable;
    const std::stop_callback onStop(stop, [&cancel] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(cancel.get(), &one, sizeof one);
    });
    std::unique_ptr<OggDecodeStream> stream;
    if (m_spare)
        stream =
            OggDecodeStream::open(m_spare->take(), input.fd, timeout, cancel.get(), firstFramesBy);
    // No spare, or one that could not take the source (which it then hands back).
    if (!stream && input.fd)
        stream = OggDecodeStream::open(m_program, std::move(input.fd), timeout, cancel.get(),
                                       firstFramesBy);
    if (stop.stop_requested())
        return stopped;
    if (!stream) {
        qCWarning(lcOggVorbis) << "not a readable Ogg Vorbis stream" << source;
        return undecodable;
    }
    const int frameBytes = stream->channels() * static_cast<int>(sizeof(float));
    // A fill the disk cannot hold would fail part-way, having pushed the disk to full. The
    // helper may write no more than the stream states (it states exactly what it writes); a
    // stream that states nothing may take half of what is free.
    const int64_t statedFrames = stream->statedFrames();
    const int64_t needed = CafWriter::headerBytes + statedFrames * frameBytes;
    const int64_t free = m_pruner.freeBytes();
    if (statedFrames > 0 && free >= 0 && needed > free) {
        qCWarning(lcOggVorbis) << "no room for" << needed << "bytes of" << source << "for"
                               << paths.partPath;
        return R::failure(AudioError::Write, QStringLiteral("not enough free space"));
    }
    const int64_t maxFileBytes =
        statedFrames > 0 ? needed : (free >= 0 ? free / 2 : std::numeric_limits<int64_t>::max());

    const std::unique_ptr<CafWriter> writer =
        CafWriter::create(paths.partPath, stream->sampleRate(), stream->channels());
    if (!writer)
        return unwritable;
    if (!writer->reserve(statedFrames)) {
        qCWarning(lcOggVorbis) << "no room for" << needed << "bytes of" << source << "for"
                               << paths.partPath;
        return R::failure(AudioError::Write, QStringLiteral("not enough free space"));
    }
    UniqueFd readable(
        ::open(QFile::encodeName(paths.partPath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!readable)
        return unwritable;
    // Refused when the player's own file-size limit is lower: the folder cannot take the file.
    if (!stream->writeInto(writer->descriptor(), maxFileBytes))
        return stop.stop_requested() ? stopped : unwritable;
    fill.started(std::move(readable), statedFrames, CafWriter::headerBytes, frameBytes);

    // Starting the next decode's helper holds this thread up for as long as the new process
    // takes to start (tens of milliseconds on a busy machine): only once the player reading
    // behind has seconds in hand, so that it never delays the first sound.
    const int64_t spareAfterFrames = spareAfterSeconds * static_cast<int64_t>(stream->sampleRate());
    bool spareStarted = !m_spare;
    for (;;) {
        const int64_t frames = stream->nextChunk(firstFramesBy);
        if (frames < 0) {
            if (stop.stop_requested())
                return stopped;
            qCWarning(lcOggVorbis) << "decoder failed on" << source;
            return undecodable;
        }
        if (frames == 0)
            break;
        // What the helper says it wrote must be in the file before a reader may read it.
        if (!writer->appended(frames)) {
            qCWarning(lcOggVorbis) << "the decoder did not write what it told for" << source;
            return undecodable;
        }
        fill.wrote(writer->fileBytes());
        if (!spareStarted && writer->frames() >= spareAfterFrames) {
            m_spare->start();
            spareStarted = true;
        }
    }
    if (!spareStarted)
        m_spare->start();
    if (writer->frames() == 0 || (statedFrames > 0 && writer->frames() != statedFrames)) {
        qCWarning(lcOggVorbis) << "decoded" << writer->frames() << "frames of" << source
                               << "which states" << statedFrames;
        return undecodable;
    }
    if (!writer->finish())
        return undecodable;
    // Complete: those reading behind the writer may take it to its end now, while it goes to
    // disk.
    fill.written(writer->fileBytes());
    if (!writer->sync()) {
        qCWarning(lcOggVorbis) << "cannot sync" << paths.partPath << ":" << strerror(errno);
        return unwritable;
    }
    return true;
}
