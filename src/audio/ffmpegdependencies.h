#pragma once

// The libraries that FFmpeg's own need, by soname, as the building machine has them: mostly
// each after those it needs. Ends with a null.
extern const char* const ffmpegDependencies[];
