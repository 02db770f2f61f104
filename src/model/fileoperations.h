#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// One thread for the player's operations on the user's files: ratings written and read, files
// moved to the trash and back. They run one at a time in the order they were handed over, so
// that a rating written just before a move to the trash lands on the file before it moves, and
// a rating read after a write reads what was written. Urgent operations (what the user just
// asked for) go ahead of background ones (a folder's ratings), which the callers keep short:
// an urgent operation waits behind one of them at most. A slow disk or network share slows
// this thread only, never the window.
//
// An operation is given its number: operations are numbered as they start, 1, 2, 3 ..., so a
// later number ran later. It delivers its own result (deliverToGuiThread).
//
// Any thread hands over. The destructor waits for the urgent operations handed over so far (at
// most finishWait: a share that hangs must not hold up the player's exit, which is to take
// less than a second) and drops the background ones; an urgent operation still running then
// finishes on its own.
class FileOperations {
public:
    using Operation = std::function<void(uint64_t number)>;

    static constexpr std::chrono::milliseconds finishWait{500};

    FileOperations();
    ~FileOperations();
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;

    void urgent(Operation operation);
    void background(Operation operation);
    // True once every urgent operation handed over before the call has run; false when the
    // time ran out first.
    bool finishUrgent(std::chrono::milliseconds timeout);

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};
