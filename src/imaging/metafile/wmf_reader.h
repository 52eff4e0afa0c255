#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/metafile/document.h"

namespace tarvik::metafile {

inline constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// Reads a Windows metafile, with or without its placeable header; raises the metafile's error
// on anything damaged.
Document ReadWmf(const std::uint8_t* data, std::size_t size);

}  // namespace tarvik::metafile
