// Reads a raw recording from standard input (signed 16-bit, any channel count; pipe parec
// --raw into it) and prints the wall-clock time, in microseconds since the epoch, at which the
// first sample above -40 dBFS arrived; then exits. Nothing printed and status 1 when the input
// ends first. Used by bench/startup.sh: parec with a short latency on the sink's monitor makes
// this the moment the sound was heard, within a few milliseconds.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main()
{
    constexpr int16_t threshold = 328; // 1 % of full scale
    int16_t samples[256];
    size_t carried = 0; // bytes of a sample split across reads
    unsigned char* bytes = reinterpret_cast<unsigned char*>(samples);
    while (true) {
        const ssize_t got = ::read(0, bytes + carried, sizeof samples - carried);
        if (got <= 0)
            return 1;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const size_t total = carried + static_cast<size_t>(got);
        for (size_t i = 0; i < total / 2; ++i) {
            if (std::abs(samples[i]) > threshold) {
                std::printf(
                    "%lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
                return 0;
            }
        }
        carried = total % 2;
        if (carried)
            bytes[0] = bytes[total - 1];
    }
}
