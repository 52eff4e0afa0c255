#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Pixels a BMP header declares, as the reader takes its fields; 0 when there is no header.
std::int64_t DeclaredBmpPixels(const std::uint8_t* data, std::size_t size);
// Pixels a JPEG header declares, read by libjpeg itself; 0 when it has no readable header.
std::int64_t DeclaredJpegPixels(const std::uint8_t* data, std::size_t size);

// A JPEG's quantised DCT coefficients, read by libjpeg itself: per component, its blocks that
// hold pixels (the padding blocks of a last iMCU left out), 64 values each, row by row.
struct JpegCoefficients {
  struct Component {
    int WidthInBlocks = 0;
    int HeightInBlocks = 0;
    std::vector<std::int16_t> Values;
    bool operator==(const Component&) const = default;
  };
  std::vector<Component> Components;
  bool operator==(const JpegCoefficients&) const = default;
};
// nullopt when libjpeg cannot read them.
std::optional<JpegCoefficients> ReadJpegCoefficients(const std::uint8_t* data, std::size_t size);

// A folder of this process, made on first use and removed at exit; ends with "/".
const std::string& ScratchFolder();

void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace tarvik::fuzz
