/*
 * Answers header requests by borrowing the most recently returned reader, or making one, and
 * putting it back afterwards. The mutex covers only the list, so several threads can wait on their
 * own helpers at once.
 */
#include "oggheaderreaderpool.h"

#include "oggdecoderprocess.h"

OggHeaderReaderPool& OggHeaderReaderPool::shared()
{
    static auto* pool = new OggHeaderReaderPool;
    return *pool;
}

std::optional<OggDecoderProtocol::StreamInfo> OggHeaderReaderPool::read(int source)
{
    std::unique_ptr<OggHeaderReader> reader;
    {
        std::lock_guard guard(m_mutex);
        if (!m_idle.empty()) {
            reader = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!reader)
        reader = std::make_unique<OggHeaderReader>(OggDecoderProcess::program());
    std::optional<OggDecoderProtocol::StreamInfo> info = reader->read(source);
    // A reader beyond maxIdle is destroyed on return, after this guard has released the mutex.
    std::lock_guard guard(m_mutex);
    if (m_idle.size() < maxIdle)
        m_idle.push_back(std::move(reader));
    return info;
}
