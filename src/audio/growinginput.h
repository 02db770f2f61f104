#pragma once

#include "avioinput.h"
#include "growingfile.h"

#include <memory>

// A demuxer's reads of a file still being written (GrowingFile): a read past what is written
// waits for the writer, and the size is known once the writer has finished.
class GrowingInput : public AvioInput {
public:
    explicit GrowingInput(std::shared_ptr<GrowingFile> file);

    const GrowingFile& file() const { return *m_file; }
    bool failed() const override { return m_writerFailed; }

private:
    int read(uint8_t* buffer, int size) override;
    int64_t seek(int64_t offset, int whence) override;
    std::shared_ptr<GrowingFile> m_file;
    int64_t m_position = 0;
    bool m_writerFailed = false; // what is written cannot be trusted to be the audio
};
