/*
 * Assembles small metafiles in memory, so that a test can state a picture as a chain of calls
 * instead of keeping binary files. Bytes is the little-endian buffer underneath; PackedDib uses it
 * to make bitmaps, and the two builders use it for record parameters and for the whole output. A
 * builder's constructor writes the header with its totals left at zero, the drawing calls append
 * records, and Finish adds the end record, patches the totals and returns a copy of the bytes.
 * Parameters are written as given, so the same calls can also make damaged files.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Builders of small Windows and enhanced metafiles, record by record, for the tests.
namespace tarvik::test {

class Bytes {
 public:
  Bytes& U8(std::uint8_t v) {
    Data_.push_back(v);
    return *this;
  }
  Bytes& U16(std::uint16_t v) { return U8(v & 0xff).U8(v >> 8); }
  // Keeps the low 16 bits, so -1 becomes FF FF and 60000 becomes 60 EA, which a reader may take as
  // signed or unsigned.
  Bytes& I16(int v) { return U16(static_cast<std::uint16_t>(v)); }
  Bytes& U32(std::uint32_t v) { return U16(v & 0xffff).U16(v >> 16); }
  Bytes& I32(int v) { return U32(static_cast<std::uint32_t>(v)); }
  Bytes& F32(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  // Red goes first: 0xFF0000 is written as FF 00 00 00. Palette entries in PackedDib run the other
  // way, blue first.
  Bytes& Color(std::uint32_t rgb) {  // 0xRRGGBB as a COLORREF
    return U8((rgb >> 16) & 0xff).U8((rgb >> 8) & 0xff).U8(rgb & 0xff).U8(0);
  }
  // Copies by the string's length, so zero bytes inside it are kept and no terminator is added.
  Bytes& Raw(const std::string& bytes) {
    Data_.insert(Data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& Append(const Bytes& other) {
    Data_.insert(Data_.end(), other.Data_.begin(), other.Data_.end());
    return *this;
  }
  // Alignment counts from the start of this buffer, not of the file it is later appended to. An
  // aligned buffer gains nothing, and multiple must not be zero.
  Bytes& PadTo(std::size_t multiple) {
    while (Data_.size() % multiple != 0) U8(0);
    return *this;
  }
  // Overwrites four bytes that are already there, so at + 4 must not exceed Size().
  void PatchU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Data_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::size_t Size() const { return Data_.size(); }
  const std::vector<std::uint8_t>& Data() const { return Data_; }

 private:
  std::vector<std::uint8_t> Data_;
};

// A packed device-independent bitmap of the given bit count from rows of 0xRRGGBB pixels
// listed top row first; bottom-up unless topDown. Bit counts up to 8 build a palette of the
// distinct colours.
inline Bytes PackedDib(int bitCount, const std::vector<std::vector<std::uint32_t>>& rows, bool topDown = false) {
  // The first row sets the width, so rows must not be empty and its rows should be equally long.
  const int height = static_cast<int>(rows.size());
  const int width = static_cast<int>(rows[0].size());
  std::vector<std::uint32_t> palette;
  // Colours are numbered in order of first appearance. Their number is not limited here: the
  // caller must pass no more than the bit count can index, such as two for 1 bit.
  if (bitCount <= 8) {
    for (const auto& row : rows) {
      for (std::uint32_t c : row) {
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
      }
    }
  }
  Bytes dib;
  // A 40-byte header. A negative height marks top-down rows, and the palette size lands at offset
  // 32, where StretchDiBits reads it back.
  dib.U32(40).I32(width).I32(topDown ? -height : height).U16(1).U16(static_cast<std::uint16_t>(bitCount));
  dib.U32(0).U32(0).I32(0).I32(0).U32(static_cast<std::uint32_t>(palette.size())).U32(0);
  for (std::uint32_t c : palette) dib.U8(c & 0xff).U8((c >> 8) & 0xff).U8((c >> 16) & 0xff).U8(0);
  for (int r = 0; r < height; ++r) {
    const auto& row = rows[static_cast<std::size_t>(topDown ? r : height - 1 - r)];
    Bytes line;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint32_t c : row) {
      if (bitCount <= 8) {
        const auto index = static_cast<std::uint32_t>(std::find(palette.begin(), palette.end(), c) - palette.begin());
        // The leftmost pixel ends up in the highest bits. A byte is flushed at exactly 8 bits, so
        // the bit count must divide 8.
        acc = acc << bitCount | index;
        bits += bitCount;
        if (bits == 8) {
          line.U8(static_cast<std::uint8_t>(acc));
          acc = 0;
          bits = 0;
        }
      } else if (bitCount == 16) {
        // The top five bits of each channel are kept: 0x808080 gives level 16 three times, packed
        // as 0x4210.
        line.U16(static_cast<std::uint16_t>(((c >> 19) & 0x1f) << 10 | ((c >> 11) & 0x1f) << 5 | ((c >> 3) & 0x1f)));
      } else {
        line.U8(c & 0xff).U8((c >> 8) & 0xff).U8((c >> 16) & 0xff);
        if (bitCount == 32) line.U8(0);
      }
    }
    // A part-filled byte is moved up to its high end: two 1-bit pixels with indexes 0 and 1 give
    // 0x40.
    if (bits > 0) line.U8(static_cast<std::uint8_t>(acc << (8 - bits)));
    // Bitmap rows take a multiple of four bytes, so two 24-bit pixels, 6 bytes, become 8.
    line.PadTo(4);
    dib.Append(line);
  }
  return dib;
}

// Windows metafile records measure themselves in 16-bit words. Records that create objects carry
// no index, so a test has to know which slot the reader will give each one before it calls Select
// or Delete.
class WmfBuilder {
 public:
  // A placeable file with these bounds and units per inch, or a bare one when inch is 0.
  WmfBuilder(int left, int top, int right, int bottom, int inch) : Placeable_(inch != 0) {
    if (Placeable_) {
      Out_.U32(0x9AC6CDD7)
          .U16(0)
          .I16(left)
          .I16(top)
          .I16(right)
          .I16(bottom)
          .U16(static_cast<std::uint16_t>(inch))
          .U32(0);
      Out_.U16(0);  // checksum: not checked by readers
    }
    // 22 after a placeable header, otherwise 0. Finish needs it because the size field and the
    // size itself count from here.
    HeaderAt_ = Out_.Size();
    Out_.U16(1).U16(9).U16(0x0300).U32(0).U16(0).U32(0).U16(0);
  }

  // The size counts its own two words and the function word: a rectangle with four parameters is 3
  // + 4 = 7 words.
  WmfBuilder& Record(std::uint16_t function, const Bytes& params) {
    Bytes padded = params;
    padded.PadTo(2);
    Out_.U32(static_cast<std::uint32_t>(3 + padded.Size() / 2)).U16(function).Append(padded);
    return *this;
  }
  WmfBuilder& Words(std::uint16_t function, std::initializer_list<int> words) {
    Bytes params;
    for (int w : words) params.I16(w);
    return Record(function, params);
  }

  // Parameters are stored last to first, so y precedes x here and a rectangle is written bottom,
  // right, top, left. Polygon points are the exception and keep x before y.
  WmfBuilder& WindowOrg(int x, int y) { return Words(0x020B, {y, x}); }
  WmfBuilder& WindowExt(int x, int y) { return Words(0x020C, {y, x}); }
  WmfBuilder& Pen(int style, int width, std::uint32_t rgb) {
    return Record(0x02FA, Bytes().U16(static_cast<std::uint16_t>(style)).I16(width).I16(0).Color(rgb));
  }
  WmfBuilder& Brush(int style, std::uint32_t rgb, int hatch = 0) {
    return Record(0x02FC,
                  Bytes().U16(static_cast<std::uint16_t>(style)).Color(rgb).U16(static_cast<std::uint16_t>(hatch)));
  }
  WmfBuilder& Font(int height, int weight, bool italic, int charset, const std::string& face) {
    Bytes params;
    params.I16(height).I16(0).I16(0).I16(0).I16(weight).U8(italic).U8(0).U8(0).U8(static_cast<std::uint8_t>(charset));
    params.U8(0).U8(0).U8(0).U8(0).Raw(face).U8(0);
    return Record(0x02FB, params);
  }
  WmfBuilder& Select(int index) { return Words(0x012D, {index}); }
  WmfBuilder& Delete(int index) { return Words(0x01F0, {index}); }
  WmfBuilder& Rectangle(int l, int t, int r, int b) { return Words(0x041B, {b, r, t, l}); }
  WmfBuilder& Ellipse(int l, int t, int r, int b) { return Words(0x0418, {b, r, t, l}); }
  WmfBuilder& MoveTo(int x, int y) { return Words(0x0214, {y, x}); }
  WmfBuilder& LineTo(int x, int y) { return Words(0x0213, {y, x}); }
  WmfBuilder& Polygon(std::initializer_list<std::pair<int, int>> points) {
    Bytes params;
    params.I16(static_cast<int>(points.size()));
    for (auto [x, y] : points) params.I16(x).I16(y);
    return Record(0x0324, params);
  }
  // The count is the unpadded length, while y and x start on a word boundary: "Hello" is stored as
  // count 5, five bytes and one zero.
  WmfBuilder& TextOut(int x, int y, const std::string& bytes) {
    Bytes params;
    params.I16(static_cast<int>(bytes.size())).Raw(bytes).PadTo(2).I16(y).I16(x);
    return Record(0x0521, params);
  }
  WmfBuilder& StretchDib(int x, int y, int w, int h, int srcW, int srcH, const Bytes& dib) {
    Bytes params;
    params.U32(0x00CC0020).U16(0).I16(srcH).I16(srcW).I16(0).I16(0).I16(h).I16(w).I16(y).I16(x).Append(dib);
    return Record(0x0F43, params);
  }

  // Call it once, last: another call would append a second end record. The total is in words and
  // leaves out the placeable header, so a bare file without drawing records gives (18 + 6) / 2 =
  // 12.
  std::vector<std::uint8_t> Finish(bool withEof = true) {
    if (withEof) Out_.U32(3).U16(0);
    Out_.PatchU32(HeaderAt_ + 6, static_cast<std::uint32_t>((Out_.Size() - HeaderAt_) / 2));
    return Out_.Data();
  }

 private:
  bool Placeable_;
  std::size_t HeaderAt_ = 0;
  Bytes Out_;
};

// Enhanced records measure themselves in bytes and are padded to four. Objects are created under
// an index chosen by the caller, which must fit the handle count given to the constructor.
class EmfBuilder {
 public:
  // A frame of width by height reference pixels at one pixel per millimetre, so that logical
  // units in the default mapping are target pixels when rendered at that size.
  EmfBuilder(int width, int height, int handles = 16) {
    Out_.U32(1).U32(88);
    Out_.I32(0).I32(0).I32(width - 1).I32(height - 1);      // bounds
    Out_.I32(0).I32(0).I32(width * 100).I32(height * 100);  // frame, 0.01 mm
    Out_.U32(0x464D4520).U32(0x10000).U32(0).U32(0);        // signature, version, bytes, records
    Out_.U16(static_cast<std::uint16_t>(handles)).U16(0).U32(0).U32(0).U32(0);
    Out_.I32(1000).I32(1000).I32(1000).I32(1000);  // device pixels and millimetres
    // The header is itself a record and counts towards the total.
    Records_ = 1;
  }

  EmfBuilder& Record(std::uint32_t type, const Bytes& params) {
    Bytes padded = params;
    padded.PadTo(4);
    Out_.U32(type).U32(static_cast<std::uint32_t>(8 + padded.Size())).Append(padded);
    ++Records_;
    return *this;
  }
  // An empty rectangle, right and bottom being less than left and top. It fills the 16 bytes that
  // open several drawing records.
  static Bytes Bounds() { return Bytes().I32(0).I32(0).I32(-1).I32(-1); }

  EmfBuilder& Pen(int index, int style, int width, std::uint32_t rgb) {
    return Record(38, Bytes()
                          .U32(static_cast<std::uint32_t>(index))
                          .U32(static_cast<std::uint32_t>(style))
                          .I32(width)
                          .I32(0)
                          .Color(rgb));
  }
  EmfBuilder& Brush(int index, int style, std::uint32_t rgb, int hatch = 0) {
    return Record(39, Bytes()
                          .U32(static_cast<std::uint32_t>(index))
                          .U32(static_cast<std::uint32_t>(style))
                          .Color(rgb)
                          .U32(static_cast<std::uint32_t>(hatch)));
  }
  EmfBuilder& Font(int index, int height, int weight, bool italic, const std::u16string& face) {
    Bytes params;
    params.U32(static_cast<std::uint32_t>(index)).I32(height).I32(0).I32(0).I32(0).I32(weight);
    params.U8(italic).U8(0).U8(0).U8(1).U8(0).U8(0).U8(0).U8(0);
    // The face name takes exactly 32 UTF-16 units: a shorter one is filled up with zeros, a longer
    // one is cut.
    for (int i = 0; i < 32; ++i) params.U16(i < static_cast<int>(face.size()) ? face[static_cast<std::size_t>(i)] : 0);
    return Record(82, params);
  }
  EmfBuilder& Select(std::uint32_t index) { return Record(37, Bytes().U32(index)); }
  EmfBuilder& Delete(std::uint32_t index) { return Record(40, Bytes().U32(index)); }
  EmfBuilder& Rectangle(int l, int t, int r, int b) { return Record(43, Bytes().I32(l).I32(t).I32(r).I32(b)); }
  EmfBuilder& Ellipse(int l, int t, int r, int b) { return Record(42, Bytes().I32(l).I32(t).I32(r).I32(b)); }
  EmfBuilder& MoveTo(int x, int y) { return Record(27, Bytes().I32(x).I32(y)); }
  EmfBuilder& LineTo(int x, int y) { return Record(54, Bytes().I32(x).I32(y)); }
  EmfBuilder& Polygon16(std::initializer_list<std::pair<int, int>> points) {
    Bytes params = Bounds();
    params.U32(static_cast<std::uint32_t>(points.size()));
    for (auto [x, y] : points) params.I16(x).I16(y);
    return Record(86, params);
  }
  EmfBuilder& TextOutW(int x, int y, const std::u16string& text) {
    Bytes params = Bounds();
    params.U32(1).F32(0).F32(0);
    // Counted from the start of the record: 8 bytes of type and size, 16 of bounds, 12 of mode and
    // scales, 40 of text fields. The text therefore begins at 76.
    const std::uint32_t stringOffset = 8 + 16 + 12 + 40;
    params.I32(x).I32(y).U32(static_cast<std::uint32_t>(text.size())).U32(stringOffset).U32(0);
    params.I32(0).I32(0).I32(-1).I32(-1).U32(0);
    for (char16_t c : text) params.U16(c);
    return Record(84, params);
  }
  EmfBuilder& StretchDiBits(int x, int y, int w, int h, int srcW, int srcH, const Bytes& dib) {
    // The bitmap header is 40 bytes plus the colour table; the rows follow it.
    const std::uint32_t fixed = 8 + 72;
    // Takes the low 16 bits of the palette size. The bitmap must hold at least its header and
    // palette, or the subtraction for the row bytes wraps. With four colours info is 56 and the
    // rows start at 80 + 56 = 136.
    const std::uint32_t colours = dib.Data()[32] | dib.Data()[33] << 8;
    const std::uint32_t info = 40 + colours * 4;
    Bytes params = Bounds();
    params.I32(x).I32(y).I32(0).I32(0).I32(srcW).I32(srcH);
    params.U32(fixed).U32(info).U32(fixed + info).U32(static_cast<std::uint32_t>(dib.Size()) - info);
    params.U32(0).U32(0x00CC0020).I32(w).I32(h).Append(dib);
    return Record(81, params);
  }

  std::vector<std::uint8_t> Finish(bool withEof = true) {
    // The end record goes in before the patches, since it adds to both the byte size and the
    // record count. Its last field repeats its own size, 8 + 12 = 20.
    if (withEof) Record(14, Bytes().U32(0).U32(16).U32(20));
    Out_.PatchU32(48, static_cast<std::uint32_t>(Out_.Size()));
    Out_.PatchU32(52, Records_);
    return Out_.Data();
  }

 private:
  Bytes Out_;
  std::uint32_t Records_ = 0;
};

}  // namespace tarvik::test
