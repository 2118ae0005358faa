// The --av1-grain-table run: the clip's format from INPUT's header or --raw, the grain options,
// and the table file; no frame is read or filtered.
#ifndef MOTTLE_TOOLS_GRAIN_TABLE_JOB_H
#define MOTTLE_TOOLS_GRAIN_TABLE_JOB_H

#include "av1_grain.h"
#include "options.h"

#include "avisynth.h"

namespace tool {

// The format AV1 would code the clip in. Throws av1::Inexpressible for clips AV1 has no form for.
av1::Format av1FormatOf(const VideoInfo& vi);

// Writes the table; warnings and the seed go to standard error. Throws UsageError, RunError, or
// the stream's and output's own errors.
void writeGrainTable(const Options& options);

} // namespace tool

#endif // MOTTLE_TOOLS_GRAIN_TABLE_JOB_H
