#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "imaging/pixel_layout.h"
#include "util/error.h"

namespace tarvik {

// Left, top, right, bottom in pixels; right and bottom exclusive.
struct Rect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const Rect&) const = default;
};

// A 24-bit colour bitmap, RGB byte order, rows packed (stride = width * 3) so Qt can show it
// without a conversion; or, made with a layout, rows of that layout (a stick of PNG or TIFF
// parts). A new bitmap is black (transparent where it has alpha). A size above
// MaxBitmapPixels, or pixels that cannot be allocated, raise "Out of memory".
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int width, int height);
  Bitmap(int width, int height, PixelLayout layout);
  // Leaves the pixels unset, for a caller that fills every row at once.
  static Bitmap Uninitialized(int width, int height, PixelLayout layout = Rgb8Layout);

  Bitmap(Bitmap&&) noexcept = default;
  Bitmap& operator=(Bitmap&&) noexcept = default;
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  bool Empty() const { return Width_ <= 0 || Height_ <= 0; }
  PixelLayout Layout() const { return Layout_; }
  std::size_t Stride() const { return Layout_.RowBytes(Width_); }
  std::uint8_t* Row(int y) { return Pixels_.get() + Stride() * static_cast<std::size_t>(y); }
  const std::uint8_t* Row(int y) const { return Pixels_.get() + Stride() * static_cast<std::size_t>(y); }
  std::uint8_t* Bits() { return Pixels_.get(); }
  const std::uint8_t* Bits() const { return Pixels_.get(); }

  // A picture whose file's data ended early (a truncated JPEG shown as far as its data goes)
  // carries the failure a cut or a stick gives for it; null for a whole picture.
  const Error* DataEnd() const { return DataEnd_.get(); }
  // Rows from here on hold no data of the file and are black; Height() for a whole picture.
  int DataRows() const { return DataEnd_ ? DataRows_ : Height_; }
  // Marks the data end and blackens the rows from dataRows on.
  void SetDataEnd(int dataRows, Error failure);
  // Says of a bitmap filled from the top down that its rows from the data end on were never
  // written.
  struct UnwrittenBelow {};
  // The same for such a bitmap: where its memory came zeroed, those rows are black already and
  // are left untouched, costing neither time nor memory for a large picture.
  void SetDataEnd(int dataRows, Error failure, UnwrittenBelow);

 private:
  // calloc'd, so a large black bitmap costs no time until its pages are written. Large
  // bitmaps are mapped on their own in huge pages (Mapped holds the length then): a fault per
  // 4 KiB page costs more than decoding into it.
  struct FreePixels {
    // Spelled out: a nested class's member initialisers do not count before its owner is complete.
    FreePixels() noexcept : Mapped(0) {}
    std::size_t Mapped;
    void operator()(std::uint8_t* p) const;
  };

  enum class Fill { Black, Unset };
  Bitmap(int width, int height, Fill fill, PixelLayout layout);

  PixelLayout Layout_ = Rgb8Layout;
  int Width_ = 0;
  int Height_ = 0;
  std::unique_ptr<std::uint8_t[], FreePixels> Pixels_;
  // The memory was all zero when the bitmap was made, whatever was written since: true also
  // for large bitmaps made Unset, whose memory comes fresh from the system.
  bool ZeroedWhenMade_ = false;
  std::shared_ptr<const Error> DataEnd_;
  int DataRows_ = 0;
};

// Lays the whole source rectangle onto the whole destination rectangle: a plain copy when
// both are the same size, an enlargement by repeating pixels otherwise. Source pixels
// outside the source bitmap read as black; whatever falls outside the destination is clipped.
void CopyRect(Bitmap& dest, const Rect& destRect, const Bitmap& source, const Rect& sourceRect);

// The cap on a picture held whole, in pixels, unless the settings give another: every
// allocation sized by a file is checked against the cap its caller passes. Pictures read by
// rows (a cut or a stick into a file) are not held whole and take any size their format does.
inline constexpr std::int64_t MaxPixels = 1'000'000'000;
// The largest bitmap made whatever the cap: the largest picture a JPEG file can hold.
inline constexpr std::int64_t MaxBitmapPixels = std::int64_t{65500} * 65500;

// Raises "Out of memory", as a bitmap too large to make does, for a picture of more than
// maxPixels that would be held whole.
void CheckPixels(int width, int height, std::int64_t maxPixels);

// What a file's data describes but must be held whole to be read (a progressive JPEG's
// coefficients, an RLE bitmap, the blocks of a stick without loss) may take this many bytes for
// each byte of the file, and at least MinHeldBytes: a real photo's coefficients take 8 to 16
// times its file, while data made to look large (a bit a block) would take 1000 times.
inline constexpr int DefaultHeldPerFileByte = 64;
inline constexpr std::int64_t MinHeldBytes = std::int64_t{256} << 20;
// Where the settings file keeps it, named in the refusal.
inline constexpr const char* HeldPerFileByteSection = "IMAGE";
inline constexpr const char* HeldPerFileByteKey = "HeldBytesPerFileByte";

// The caps a reading of a file holds to. Made from a pixel cap alone, it keeps the default
// share of memory to file size.
struct ReadLimits {
  ReadLimits(std::int64_t maxPixels = tarvik::MaxPixels, int heldPerFileByte = DefaultHeldPerFileByte)
      : MaxPixels(maxPixels), HeldPerFileByte(heldPerFileByte) {}
  std::int64_t MaxPixels;
  int HeldPerFileByte;
  // max(MinHeldBytes, HeldPerFileByte x fileBytes).
  std::int64_t HeldBytes(std::int64_t fileBytes) const;
};

// Raises "Out of memory" for `what` of a file of fileBytes needing heldBytes above
// limits.HeldBytes, naming the setting that allows more.
void CheckHeldBytes(std::int64_t heldBytes, std::int64_t fileBytes, const ReadLimits& limits, const std::string& what);
// The detail of that refusal; empty when within the limits.
std::string HeldBytesProblem(std::int64_t heldBytes, std::int64_t fileBytes, const ReadLimits& limits,
                             const std::string& what);

}  // namespace tarvik
