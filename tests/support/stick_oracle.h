#pragma once

#include <cstdint>

#include "cutting/cut_log.h"
#include "sticking/stick_engine.h"

namespace tarvik::test {

// The plain stick the streamed one must match: every part read whole, in section order, and
// pasted over a black canvas held whole; with `lossless`, the stick from blocks when the log
// allows it. What RunStick gives, outcome, reports and bytes saved, but by the simplest means.
StickResult StickInOrder(const CutLogReader& log, StickObserver& observer, bool lossless = false,
                         std::int64_t maxPixels = MaxPixels);

}  // namespace tarvik::test
