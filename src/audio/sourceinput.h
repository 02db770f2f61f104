#pragma once

#include "avioinput.h"
#include "sourcefile.h"

#include <memory>

// A demuxer's reads of a SourceFile, at an offset of their own: several demuxers may read one
// opened file at once, and none reads past the size it had when it was opened.
class SourceInput : public AvioInput {
public:
    explicit SourceInput(std::shared_ptr<const SourceFile> file);

private:
    int read(uint8_t* buffer, int size) override;
    int64_t seek(int64_t offset, int whence) override;
    std::shared_ptr<const SourceFile> m_file;
    int64_t m_position = 0;
};
