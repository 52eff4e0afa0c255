// A libFuzzer program over one entry of tarvik_fuzz_entries, named by TARVIK_FUZZ_ENTRY.
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvik::fuzz::TARVIK_FUZZ_ENTRY(data, size);
  return 0;
}
