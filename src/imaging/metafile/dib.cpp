/*
 * Turns a device-independent bitmap into a QImage in two stages: the header and colour table are
 * read and checked first, then the rows are expanded pixel by pixel. Prepared carries the result
 * of the first stage to the second. The entry points differ mainly in where the rows come from: a
 * reader of their own, or the bytes after the colour table. An encoding that is not drawn ends
 * after the first stage with a null image, while sizes that contradict each other raise an error.
 */
#include "imaging/metafile/dib.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tarvik::metafile {
namespace {

constexpr std::uint32_t kMaxHeaderSize = 1024;

DibHeader ReadHeader(ByteReader& info) {
  const std::size_t start = info.Pos();
  const std::uint32_t size = info.U32();
  if (size != 12 && (size < 40 || size > kMaxHeaderSize)) Fail("bitmap header size " + std::to_string(size));
  info.Seek(start);
  // Parses 12 bytes of a core header, 40 of an ordinary one, or 52 when it is long enough to hold
  // the colour masks. A header of 124 bytes is parsed from its first 52, and the reader then moves
  // on to byte 124.
  const DibHeader header = ParseDibHeader(info.Bytes(size == 12 ? 12 : size >= 52 ? 52 : 40));
  if (!header.Core) info.Seek(size);
  if (header.Width <= 0 || header.Height <= 0) Fail("bitmap without pixels");
  switch (header.BitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: Fail("bitmap bit count " + std::to_string(header.BitCount));
  }
  if (header.Compression == BiBitfields && header.BitCount != 16 && header.BitCount != 32) {
    Fail("bit fields on a bitmap of " + std::to_string(header.BitCount) + " bits");
  }
  return header;
}

struct Prepared {
  DibHeader Header;
  std::vector<QRgb> Palette;
  bool Unsupported = false;
};

Prepared ReadInfo(ByteReader& info, DibColors colors) {
  Prepared prepared;
  DibHeader& header = prepared.Header;
  header = ReadHeader(info);
  // Returning before the masks and colour table are read leaves Palette empty, so callers test
  // Unsupported before they decode rows.
  if (header.Compression != BiRgb && header.Compression != BiBitfields) {
    prepared.Unsupported = true;
    return prepared;
  }
  if (header.Compression == BiBitfields && !header.MasksInHeader) {
    for (auto& mask : header.Masks) mask = info.U32();
  }
  // Zero entries stand for a full table at up to 8 bits, 16 colours for a 4-bit bitmap. At higher
  // depths the table is only stepped over, so that the rows of a packed bitmap start at the right
  // byte.
  std::uint64_t entries = header.ColorsUsed;
  if (header.BitCount <= 8) {
    const std::uint64_t full = 1u << header.BitCount;
    if (entries == 0) entries = full;
    if (entries > 256) Fail("colour table of " + std::to_string(entries) + " entries");
  } else if (entries > 65536) {
    Fail("colour table of " + std::to_string(entries) + " entries");
  }
  const std::size_t entrySize = header.Core ? 3 : colors == DibColors::PaletteIndices ? 2 : 4;
  if (header.BitCount > 8) {
    info.Skip(entries * entrySize);
    return prepared;
  }
  prepared.Palette.reserve(entries);
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (colors == DibColors::PaletteIndices && !header.Core) {
      // Indices into a logical palette that is not kept: shown as grey levels.
      const int level = info.U16() & 0xff;
      prepared.Palette.push_back(qRgb(level, level, level));
    } else {
      const std::uint8_t* bgr = info.Bytes(entrySize);
      prepared.Palette.push_back(qRgb(bgr[2], bgr[1], bgr[0]));
    }
  }
  return prepared;
}

QImage DecodeRows(const Prepared& prepared, ByteReader bits, Budget& budget, bool premultipliedAlpha) {
  const DibHeader& header = prepared.Header;
  const std::uint64_t width = static_cast<std::uint64_t>(header.Width);
  const std::uint64_t height = static_cast<std::uint64_t>(header.Height);
  // Each side is limited before the product is taken, so width * height cannot wrap in 64 bits.
  if (width > kMaxBitmapPixels || height > kMaxBitmapPixels || width * height > kMaxBitmapPixels) {
    Fail("bitmap too large");
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128 bits or 16
  // bytes. The check below covers every row the loop reads.
  const std::uint64_t stride = (width * header.BitCount + 31) / 32 * 4;
  if (stride * height > bits.Size()) Fail("bitmap rows run past their record");
  budget.AddPixels(width * height);

  const bool alpha = premultipliedAlpha && header.BitCount == 32;
  QImage image(static_cast<int>(width), static_cast<int>(height),
               alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (image.isNull()) Fail("no memory for a bitmap");

  const std::vector<QRgb>& palette = prepared.Palette;
  // A table shorter than the bit depth allows is accepted, so an index past its end gives black.
  auto paletteColor = [&palette](std::uint32_t index) {
    return index < palette.size() ? palette[index] : qRgb(0, 0, 0);
  };
  const std::array<std::uint32_t, 3> masks = header.Compression == BiBitfields ? header.Masks
                                                                               : DefaultMasks(header.BitCount);
  const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]);
  const bool plain32 = header.BitCount == 32 && masks[0] == 0xff0000 && masks[1] == 0x00ff00 && masks[2] == 0x0000ff;

  const std::uint8_t* data = bits.Data();
  for (std::uint64_t y = 0; y < height; ++y) {
    // Bottom-up storage puts the last row first: of 10 rows, output row 0 comes from stored row 9.
    const std::uint64_t sourceRow = header.TopDown ? y : height - 1 - y;
    const std::uint8_t* row = data + sourceRow * stride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
    for (std::uint64_t x = 0; x < width; ++x) {
      switch (header.BitCount) {
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
        case 1: out[x] = paletteColor((row[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: out[x] = paletteColor((row[x / 2] >> (x % 2 ? 0 : 4)) & 0xf); break;
        case 8: out[x] = paletteColor(row[x]); break;
        case 16: {
          const std::uint32_t pixel = row[2 * x] | row[2 * x + 1] << 8;
          out[x] = qRgb(red.Scale(pixel), green.Scale(pixel), blue.Scale(pixel));
          break;
        }
        case 24: out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
        case 32: {
          const std::uint8_t* p = row + 4 * x;
          if (alpha) {
            const int a = p[3];
            // A premultiplied channel may not exceed its alpha: red 180 with alpha 100 is lowered
            // to 100.
            out[x] = qRgba(std::min<int>(p[2], a), std::min<int>(p[1], a), std::min<int>(p[0], a), a);
          } else if (plain32) {
            out[x] = qRgb(p[2], p[1], p[0]);
          } else {
            const std::uint32_t pixel = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            out[x] = qRgb(red.Scale(pixel), green.Scale(pixel), blue.Scale(pixel));
          }
          break;
        }
      }
    }
  }
  return image;
}

}  // namespace

QImage DecodeDib(ByteReader info, ByteReader bits, DibColors colors, Budget& budget, bool premultipliedAlpha,
                 bool* topDown) {
  const Prepared prepared = ReadInfo(info, colors);
  if (topDown) *topDown = prepared.Header.TopDown;
  if (prepared.Unsupported) return {};
  return DecodeRows(prepared, bits, budget, premultipliedAlpha);
}

QImage DecodePackedDib(ByteReader packed, DibColors colors, Budget& budget, bool* topDown) {
  // This has to come first: it leaves the reader just past the colour table, where the rows begin.
  const Prepared prepared = ReadInfo(packed, colors);
  if (topDown) *topDown = prepared.Header.TopDown;
  if (prepared.Unsupported) return {};
  return DecodeRows(prepared, packed.Rest(), budget, false);
}

}  // namespace tarvik::metafile
