#include "fuzz_entries.h"

namespace tarvik::fuzz {

void FuzzTiff(const std::uint8_t*, std::size_t) {}

}  // namespace tarvik::fuzz
