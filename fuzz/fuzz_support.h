#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::fuzz {

// Reports a broken property and aborts.
[[noreturn]] void Broken(std::string_view what, std::string_view detail = {});
inline void Require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Broken(what, detail);
}

// The cap on pictures held whole that the entries pass to the readers (the program's own is
// MaxPixels, 3 GB of pixels: more than a fuzzing process may hold, and large pictures of little
// data would take most of the fuzzing time; libjpeg-turbo's own fuzzers stop at a megapixel
// too). The readers refuse a larger picture with their own error.
inline constexpr std::int64_t HarnessMaxPixels = std::int64_t{1} << 20;
// Pixels times passes over them (pasted parts) one input may cost. A stick into a file holds no
// canvas and takes any size: the entry passes over a canvas above HarnessMaxPixels there.
inline constexpr std::int64_t HarnessMaxPixelWork = std::int64_t{1} << 24;

// A folder of this process, made on first use and removed at exit; ends with "/".
const std::string& ScratchFolder();

void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace tarvik::fuzz
