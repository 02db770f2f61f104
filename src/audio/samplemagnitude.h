#pragma once

#include <cstdint>

// The largest absolute sample among count samples, at least peak, as the 32-bit float a decoding
// read (AudioFile) gives for each: integers scaled so that full scale is 1 (-32768 in 16 bits
// gives 1), doubles rounded to float. Samples that are not finite numbers as floats are left out:
// one infinity would drown every other value. Any thread; pure.
namespace SampleMagnitude {

// The sample formats a PCM file holds, by their bytes in the file.
enum class Format { U8, S16LE, S16BE, S24LE, S24BE, S32LE, S32BE, F32LE, F32BE, F64LE, F64BE };

int bytesPerSample(Format format);

float largest(const float* samples, int64_t count, float peak);
// samples holds count samples of format, packed, at any alignment.
float largest(Format format, const uint8_t* samples, int64_t count, float peak);

} // namespace SampleMagnitude
