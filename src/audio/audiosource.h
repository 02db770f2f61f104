#pragma once

#include "audiofile.h"
#include "audioplayer.h"
#include "mediatags.h"
#include "result.h"

#include <QString>

#include <memory>
#include <optional>

class SourceFile;

// The one way into any audio file, by the path the user sees, opened only when it is a regular
// file (SourceFile). Files FFmpeg reads are opened as they are; an Ogg Vorbis file (by the Ogg
// page its first bytes hold, whatever its name: OggVorbis::holdsVorbis) is played and read through
// its decode cache (when the cache does not hold it yet, from the decode's first frames on, read
// behind the decode that goes on meanwhile; that first wait is the helper's start and its first
// chunk), and described from its stream header without decoding; one the decode cache cannot take
// (its folder read-only or full) is read from the source. Any thread; each call by path opens the
// file anew. Nothing here throws: whatever a damaged file asks for, it fails that file only.
namespace AudioSource {

// What a file states about itself, learned without decoding it.
struct Description {
    AudioFormat format;
    // Playing time in seconds as the file states it; 0 when unknown.
    double seconds = 0;
};

// A reader of the file's audio. An Ogg Vorbis file that cannot be decoded fails as Corrupt;
// anything but a regular file fails at once as NotFound.
Result<std::unique_ptr<AudioFile>> openFile(const QString& path);
// The same for a file opened already: several readers of one pass read the same file.
Result<std::unique_ptr<AudioFile>> openFile(const std::shared_ptr<const SourceFile>& file);
// A player of the file, not yet prepared. Failures as for openFile().
Result<std::unique_ptr<AudioPlayer>> openPlayer(const QString& path,
                                                OutputFactory output = OutputFactory());
// Absent when the file is not audio that can be played, or an Ogg Vorbis file whose header
// states no length.
std::optional<Description> describe(const QString& path);
// The file's artist, album and cover picture (MediaTags::read). None for an Ogg Vorbis file,
// whose streams are parsed only in the sandboxed helper.
MediaTags tags(const QString& path);

} // namespace AudioSource
