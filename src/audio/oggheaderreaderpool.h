#pragma once

#include "oggdecoder/oggdecoderprotocol.h"
#include "oggheaderreader.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Header readers with live helpers (OggDecoderProcess::program()), shared by every thread that
// asks: folder scans, previews, and the decode cache checking a file it hands out. A reader is
// lent to one caller at a time; more than two idle helpers would only hold memory. Any thread.
class OggHeaderReaderPool {
public:
    // Never destroyed: idle helpers end by themselves when our end of their socket closes at
    // exit, and a scan may still be running then.
    static OggHeaderReaderPool& shared();

    // As OggHeaderReader::read().
    std::optional<OggDecoderProtocol::StreamInfo> read(int source);

private:
    static constexpr size_t maxIdle = 2;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<OggHeaderReader>> m_idle; // guarded by m_mutex
};
