#pragma once

#include "result.h"

#include <QString>

#include <cstdint>
#include <optional>

// Makes Ogg Vorbis files playable through a per-user decode cache of CAF float files.
// Every call may come from any thread. Ogg Vorbis files are never parsed in this process: a
// restricted helper process decodes them into the cache file and answers over a pipe.
namespace OggVorbis {

struct Header {
    int64_t channels = 0;
    double sampleRate = 0;
    int64_t frames = 0;
};

// True when the path's extension, lower-cased, is "ogg" or "oga".
bool handles(const QString& path);
// True when the file's first Ogg page opens an Opus, FLAC or Speex stream: audio that FFmpeg
// reads as it reads the same codec under its own extension, which is how such a file is played
// and described. Only the magic of the page and of its first packet is looked at; anything
// else, unreadable or unknown, is left to the decode cache as Ogg Vorbis.
bool holdsAnotherCodec(const QString& path);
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
