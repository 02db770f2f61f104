#pragma once

#include "result.h"

#include <QString>

#include <cstdint>
#include <optional>

class SourceFile;

// Makes Ogg Vorbis files playable through a per-user decode cache of CAF float files.
// Every call may come from any thread. Ogg Vorbis files are never parsed in this process: a
// restricted helper process decodes them into the cache file and answers over a pipe.
namespace OggVorbis {

struct Header {
    int64_t channels = 0;
    double sampleRate = 0;
    int64_t frames = 0;
};

// True when the path's extension, lower-cased, is "ogg" or "oga": the names a folder lists as
// Ogg audio.
bool handles(const QString& path);
// True when the file's first bytes are an Ogg page (the capture pattern "OggS") whose first
// packet opens no Opus, FLAC or Speex stream: a file played and described through the decode
// cache, whatever its name. Only the magic of the page and of its first packet is looked at: an
// unknown first packet is left to the cache as Ogg Vorbis, while an Ogg file of another codec,
// and any file that is not Ogg (whatever its extension), is read through FFmpeg.
bool holdsVorbis(const SourceFile& file);
// The same for the file at path; false for anything but a regular file.
bool holdsVorbis(const QString& path);
// For a path handles() accepts, decoded(path); any other path unchanged and unchecked.
std::optional<QString> playableURL(const QString& path);
// The complete cache file for this source, decoding it first when needed; absent when the
// file cannot be decoded.
std::optional<QString> decoded(const QString& path);
// decoded() with the reason when there is none: AudioError::Write when the cache folder cannot
// take the file (read-only, full, not a folder), another error when the source cannot be
// decoded.
Result<QString> decodedFile(const QString& path);
// The stream header, read without decoding audio; absent when unreadable or of unknown length.
// A chained file's is its first link's format with the length of all its links.
std::optional<Header> header(const QString& path);

// For the file the player is about to open (the one named at start): when it is an Ogg file
// that the cache does not hold, a decoder helper starts now and loads its libraries meanwhile.
// Costs a look at two file names, and a process start when it helps.
void prepare(const QString& path);
// The player is quitting: every decode is stopped (its part file removed) and every helper
// killed, and none is started from now on. Returns at once.
void shutdown();

} // namespace OggVorbis
