#pragma once

#include "oggcachename.h"
#include "oggdecodelimits.h"
#include "result.h"

#include <QString>

#include <stop_token>
#include <string>

class OggCacheFill;
class OggCachePruner;
class OggSpareHelper;

// Decodes one Ogg Vorbis source into its part file: the source opened as a regular file only
// (a FIFO, a device or a folder fails at once), handed to a helper (the spare when there is one)
// with the part file, whose header this side writes and whose frames the helper appends itself,
// each once. Progress goes to an OggCacheFill, so that readers read behind the writer. A fill
// whose stated size the free space cannot hold does not go on past the stream's header. Any
// thread; one fill per call.
class OggCacheFiller {
public:
    OggCacheFiller(std::string program, OggDecodeLimits limits, const OggCachePruner& pruner,
                   OggSpareHelper* spare);

    // The part file complete and on disk, or why not: AudioError::Write when the folder cannot
    // take it, NotFound when the source is no regular file that can be read, Corrupt when it
    // cannot be decoded or the helper misbehaved. A stop kills the helper at once. Leaves the
    // part file behind either way.
    Result<bool> fill(const QString& source, const OggCacheName::Paths& paths, OggCacheFill& fill,
                      std::stop_token stop) const;

private:
    const std::string m_program;
    const OggDecodeLimits m_limits;
    const OggCachePruner& m_pruner;
    OggSpareHelper* const m_spare;
};
