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

// The core takes pictures up to MaxPixels (3 GB of pixels), more than a fuzzing process may
// hold (-rss_limit_mb=2048 limits single allocations too), and large pictures of little data
// would take most of the fuzzing time (libjpeg-turbo's own fuzzers stop at a megapixel too). An
// input declaring a picture between this bound and MaxPixels is passed over; above MaxPixels
// it still goes in, to be refused by the core.
inline constexpr std::int64_t HarnessMaxPixels = std::int64_t{1} << 20;
// Pixels times passes over them (scans, pasted parts) one input may cost.
inline constexpr std::int64_t HarnessMaxPixelWork = std::int64_t{1} << 24;
bool PixelsWithinHarness(std::int64_t pixels);

// A folder of this process, made on first use and removed at exit; ends with "/".
const std::string& ScratchFolder();

void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace tarvik::fuzz
