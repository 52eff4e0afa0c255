#pragma once

#include <QImage>

#include "imaging/dib_header.h"
#include "imaging/metafile/byte_reader.h"
#include "imaging/metafile/document.h"

namespace tarvik::metafile {

enum class DibColors { Rgb, PaletteIndices };

// Decodes a device-independent bitmap from its header with colour table (info) and its rows
// (bits). Gives a null image for encodings that are not drawn (run-length, JPEG, PNG); raises
// the metafile's error when the header disagrees with the bytes given. With premultipliedAlpha
// 32-bit pixels keep their alpha, as an alpha blend takes them.
// topDown, when given, tells whether the rows were stored from the top.
QImage DecodeDib(ByteReader info, ByteReader bits, DibColors colors, Budget& budget, bool premultipliedAlpha = false,
                 bool* topDown = nullptr);

// A packed bitmap: header, colour table and rows one after the other.
QImage DecodePackedDib(ByteReader packed, DibColors colors, Budget& budget, bool* topDown = nullptr);

}  // namespace tarvik::metafile
