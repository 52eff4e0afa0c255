#pragma once

#include <optional>
#include <string>

#include "cutting/cut_log.h"
#include "sticking/stick_engine.h"

// Steps shared by the sticks in memory and into a file; not for front ends.
namespace tarvik::stick_detail {

// The stick from the parts' blocks that RunStick makes without loss; none when the log's parts
// do not allow it, `refusal` then saying why.
std::optional<StickResult> StickFromBlocks(const CutLogReader& log, StickObserver& observer, int threads,
                                           std::string& refusal);

// SaveStickResult for a caller that holds the target already.
void WriteStickResult(const StickResult& result, const std::string& path, StickFormat format);

}  // namespace tarvik::stick_detail
