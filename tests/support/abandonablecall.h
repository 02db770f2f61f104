#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// Calls work on a thread of its own and waits up to timeout for its result: a call that blocks
// for good (an open of a FIFO, a read of a file that never ends) fails the test that asked
// instead of hanging the run. A thread that does not finish in time is abandoned with what it
// holds, so work must own everything it touches (capture by value).
template <typename Work>
std::optional<std::invoke_result_t<Work&>> callWithin(std::chrono::milliseconds timeout, Work work)
{
    using Value = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<std::promise<Value>>();
    std::future<Value> result = promise->get_future();
    std::thread([promise, work = std::move(work)]() mutable {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (result.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

// Long enough for a loaded machine, short of ctest's timeout: what hangs, hangs for good.
constexpr std::chrono::seconds hangTimeout{20};
