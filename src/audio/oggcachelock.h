#pragma once

#include "uniquefd.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <stop_token>

// An advisory lock in a decode cache folder, held while the object lives; it keeps out both
// the other threads of this process and other processes running the player. The locks are
// open file description locks on single bytes of the folder's ".lock" file, and every holder
// opens that file itself, so two threads exclude each other as two processes do. Byte 0 stands
// for the folder as a whole: held shared to hand a file out, exclusively to prune. Every cache
// name has a byte of its own past it, held while that name is decoded and moved into place, so
// that a long decode holds up nothing but requests for the same file. Take a name's lock
// before the folder's, never the other way round (a try, which never waits, may come in any
// order). ".lock" is never removed. Where the file system has no locks, the holder goes on
// unlocked (logged once per attempt).
class OggCacheLock {
public:
    enum class Mode { Shared, Exclusive };
    // Waits until the folder can be held in mode.
    static OggCacheLock folder(const QString& directory, Mode mode);
    // Waits until nobody else decodes the cache name whose hash this is, or until stop is
    // requested (then the lock is not held: isTaken()).
    static OggCacheLock name(const QString& directory, uint64_t nameHash, std::stop_token stop);
    // The name's lock only if nobody holds it; never waits.
    static OggCacheLock tryName(const QString& directory, uint64_t nameHash);

    // False when ".lock" cannot be opened or created: nothing can be written in the folder.
    bool isOpen() const { return bool(m_fd); }
    // True when the lock is held: false when ".lock" cannot be opened, when a try found the
    // lock taken, and where the file system has no locks.
    bool isHeld() const { return m_held; }
    // True when another holds the lock (a try, or a wait that was stopped, found it taken).
    bool isTaken() const { return m_taken; }

private:
    OggCacheLock(const QString& directory, short type, off_t byte, bool wait);
    UniqueFd m_fd; // closing it releases the lock
    bool m_held = false;
    bool m_taken = false;
};
