#pragma once

#include <string>

#include "cutting/cut_log.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_to_file.h"

namespace tarvik::test {

// A stick into a JPEG file, as the command line makes one.
inline StickResult StickToJpeg(const CutLogReader& log, const std::string& path, StickObserver& observer,
                               int threads = 0, bool lossless = false) {
  StickOptions options;
  options.Threads = threads;
  options.Lossless = lossless;
  return StickToFile(log, path, StickFormat::Jpeg, observer, options);
}

}  // namespace tarvik::test
