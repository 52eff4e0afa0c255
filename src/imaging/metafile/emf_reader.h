#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/metafile/document.h"

namespace tarvik::metafile {

inline constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// Reads an enhanced metafile; raises the metafile's error on anything damaged.
Document ReadEmf(const std::uint8_t* data, std::size_t size);

}  // namespace tarvik::metafile
