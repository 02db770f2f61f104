#pragma once

// A short Ogg Vorbis stream built into the helper (warmup.ogg).
extern const unsigned char warmupStream[];
extern const unsigned long warmupStreamBytes;
