/*
 * Allocates, frees, copies and limits pixel buffers, and copies rectangles between them. The
 * constructors lead to one that checks the size, picks a mapping or the heap, and records in the
 * deleter and in ZeroedWhenMade_ what it chose; freeing and SetDataEnd rely on those records
 * later. CheckPixels and CheckHeldBytes throw an Error when a size exceeds its limit. CopyRect
 * clips to the destination first, then either copies row spans at equal size or samples the
 * nearest pixels, with black wherever the source has none.
 */
#include "imaging/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/error.h"

namespace tarvik {

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every bitmap stays on the checked heap.
constexpr std::size_t MapFrom = SIZE_MAX;
#else
// At three bytes a pixel, 1000x700 takes 2,100,000 bytes and is mapped, as it passes 2,097,152;
// 1000x600 stays on the heap.
constexpr std::size_t MapFrom = HugePage;
#endif

// Zeroed anonymous memory aligned to huge pages and marked for them; null when mapping fails.
std::uint8_t* MapPixels(std::size_t bytes, std::size_t& mapped) {
  // Rounded up to whole huge pages, so 5 MB becomes 6 MB; the mapping asks for one page more to
  // leave room for aligning the start.
  const std::size_t length = (bytes + HugePage - 1) / HugePage * HugePage;
  void* raw = ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(raw);
  // A start 0.5 MB past a boundary gives a head of 1.5 MB and leaves a tail of 0.5 MB. The head
  // can be 0, a length munmap refuses, hence the test; it is always below a huge page, so the tail
  // is never empty.
  const std::size_t head = (HugePage - reinterpret_cast<std::uintptr_t>(start) % HugePage) % HugePage;
  if (head > 0) ::munmap(start, head);
  ::munmap(start + head + length, HugePage - head);
  // Without huge pages (not configured, or refused) the memory simply stays in small pages.
  ::madvise(start + head, length, MADV_HUGEPAGE);
  // The trimmed length, which the deleter must later unmap in full.
  mapped = length;
  return start + head;
}

}  // namespace

void Bitmap::FreePixels::operator()(std::uint8_t* p) const {
  // Mapped stays 0 for heap memory, so this one number decides which release matches the
  // allocation.
  if (Mapped > 0) {
    ::munmap(p, Mapped);
  } else {
    std::free(p);
  }
}

void CheckPixels(int width, int height, std::int64_t maxPixels) {
  // Widened before multiplying: 50000x50000 is 2.5 billion and would overflow an int. A caller's
  // limit can only tighten MaxBitmapPixels.
  if (static_cast<std::int64_t>(width) * height > std::min(maxPixels, MaxBitmapPixels)) {
    throw Error("Out of memory", std::to_string(width) + "x" + std::to_string(height) + " pixels");
  }
}

std::int64_t ReadLimits::HeldBytes(std::int64_t fileBytes) const {
  // At least 1, which also keeps the division below from dividing by zero. The product saturates
  // at INT64_MAX, a negative file size counts as 0, and small files still get MinHeldBytes.
  const std::int64_t per = std::max(HeldPerFileByte, 1);
  const std::int64_t share = fileBytes > INT64_MAX / per ? INT64_MAX : std::max<std::int64_t>(fileBytes, 0) * per;
  return std::max(MinHeldBytes, share);
}

namespace {

// Rounds up, so one byte over 1 MB reads as 2 MB.
std::string Megabytes(std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace

std::string HeldBytesProblem(std::int64_t heldBytes, std::int64_t fileBytes, const ReadLimits& limits,
                             const std::string& what) {
  const std::int64_t allowed = limits.HeldBytes(fileBytes);
  // An empty string means the size is allowed; CheckHeldBytes throws on anything else.
  if (heldBytes <= allowed) return {};
  return what + " would take " + Megabytes(heldBytes) + " of memory, more than the " + Megabytes(allowed) +
         " allowed for a file of " + std::to_string(fileBytes) + " bytes (a higher [" +
         std::string(HeldPerFileByteSection) + "] " + HeldPerFileByteKey + " than " +
         std::to_string(limits.HeldPerFileByte) + " in the settings file allows more)";
}

void CheckHeldBytes(std::int64_t heldBytes, std::int64_t fileBytes, const ReadLimits& limits, const std::string& what) {
  if (std::string problem = HeldBytesProblem(heldBytes, fileBytes, limits, what); !problem.empty()) {
    throw Error("Out of memory", std::move(problem));
  }
}

Bitmap::Bitmap(int width, int height) : Bitmap(width, height, Fill::Black, Rgb8Layout) {}

Bitmap::Bitmap(int width, int height, PixelLayout layout) : Bitmap(width, height, Fill::Black, layout) {}

Bitmap Bitmap::Uninitialized(int width, int height, PixelLayout layout) {
  return Bitmap(width, height, Fill::Unset, layout);
}

Bitmap::Bitmap(int width, int height, Fill fill, PixelLayout layout) : Layout_(layout) {
  // Leaves an empty bitmap that keeps its layout, without allocating or throwing; copying an empty
  // bitmap comes through here too.
  if (width <= 0 || height <= 0) return;
  CheckPixels(width, height, MaxBitmapPixels);
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  const auto bytes = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(layout.PixelBytes());
  FreePixels deleter;
  // A failed mapping returns null and falls through to the heap below.
  void* memory = bytes >= MapFrom ? MapPixels(bytes, deleter.Mapped) : nullptr;
  // Large blocks come fresh from the system, zeroed at no cost until a page is written.
  ZeroedWhenMade_ = memory || fill == Fill::Black || bytes >= HugePage;
  // Large blocks use calloc even for Fill::Unset, so that ZeroedWhenMade_ holds true for them.
  if (!memory) memory = ZeroedWhenMade_ ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (!memory) {
    throw Error("Out of memory", std::to_string(width) + "x" + std::to_string(height) + " pixels");
  }
  // The deleter is handed over only now, after MapPixels has set its Mapped length.
  Pixels_ = std::unique_ptr<std::uint8_t[], FreePixels>(static_cast<std::uint8_t*>(memory), deleter);
  Width_ = width;
  Height_ = height;
}

Bitmap::Bitmap(const Bitmap& other) : Bitmap(other.Width_, other.Height_, Fill::Unset, other.Layout_) {
  // Every byte is overwritten here, which is why the target is made with Fill::Unset. The failure
  // record is shared, not duplicated.
  if (!Empty()) std::memcpy(Bits(), other.Bits(), Stride() * static_cast<std::size_t>(Height_));
  DataEnd_ = other.DataEnd_;
  DataRows_ = other.DataRows_;
}

void Bitmap::SetDataEnd(int dataRows, Error failure) {
  dataRows = std::clamp(dataRows, 0, Height_);
  // Blanks the rows without data: with 100 of 480 rows read, rows 100 to 479 become black.
  if (dataRows < Height_) std::memset(Row(dataRows), 0, Stride() * static_cast<std::size_t>(Height_ - dataRows));
  DataEnd_ = std::make_shared<const Error>(std::move(failure));
  DataRows_ = dataRows;
}

void Bitmap::SetDataEnd(int dataRows, Error failure, UnwrittenBelow) {
  // The tag is the caller's word that the rows below were never written. If the block began zeroed
  // they are black already and their pages stay untouched; otherwise they are cleared the usual
  // way.
  if (!ZeroedWhenMade_) {
    SetDataEnd(dataRows, std::move(failure));
    return;
  }
  DataEnd_ = std::make_shared<const Error>(std::move(failure));
  DataRows_ = std::clamp(dataRows, 0, Height_);
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  // The copy is finished before the target changes, so a failed allocation leaves the target as it
  // was.
  if (this != &other) *this = Bitmap(other);
  return *this;
}

namespace {

// The span [begin, end) of one axis clipped to [0, limit).
struct Span {
  int Begin = 0;
  int End = 0;
};

Span Clip(int begin, int end, int limit) { return {std::max(begin, 0), std::min(end, limit)}; }

// Copies count source pixels starting at column sx of a source row (null when the row lies
// outside the source); columns outside the source read black. memmove: a bitmap may copy
// within itself.
void CopyRowSpan(std::uint8_t* dest, const std::uint8_t* sourceRow, int sourceWidth, int sx, int count) {
  if (!sourceRow) {
    std::memset(dest, 0, static_cast<std::size_t>(count) * 3);
    return;
  }
  int done = 0;
  if (sx < 0) {
    const int black = std::min(count, -sx);
    std::memset(dest, 0, static_cast<std::size_t>(black) * 3);
    done = black;
  }
  // With sx -2, count 5 and a source 2 wide, two pixels are blacked, min(5, 4) - 2 = 2 are copied
  // from column 0, and the last is blacked below. A span wholly outside gives 0 or less and copies
  // nothing.
  const int inside = std::min(count, sourceWidth - sx) - done;
  if (inside > 0) {
    std::memmove(dest + static_cast<std::size_t>(done) * 3, sourceRow + (static_cast<std::size_t>(sx) + done) * 3,
                 static_cast<std::size_t>(inside) * 3);
    done += inside;
  }
  if (done < count)
    std::memset(dest + static_cast<std::size_t>(done) * 3, 0, static_cast<std::size_t>(count - done) * 3);
}

// Source coordinate of destination offset d when length s is laid over length n (nearest neighbour).
int Sample(int sourceStart, int d, int s, int n) {
  // Multiplied in 64 bits, then rounded down: 3 source pixels over 6 give offsets 0, 0, 1, 1, 2,
  // 2.
  return sourceStart + static_cast<int>(static_cast<std::int64_t>(d) * s / n);
}

}  // namespace

void CopyRect(Bitmap& dest, const Rect& destRect, const Bitmap& source, const Rect& sourceRect) {
  const int dw = destRect.Width();
  const int dh = destRect.Height();
  const int sw = sourceRect.Width();
  const int sh = sourceRect.Height();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const Span cols = Clip(destRect.Left, destRect.Right, dest.Width());
  const Span rows = Clip(destRect.Top, destRect.Bottom, dest.Height());
  if (cols.Begin >= cols.End || rows.Begin >= rows.End) return;
  const int count = cols.End - cols.Begin;

  auto sourceRow = [&](int sy) -> const std::uint8_t* {
    return sy >= 0 && sy < source.Height() ? source.Row(sy) : nullptr;
  };

  if (dw == sw && dh == sh) {
    // Columns clipped off the left are skipped in the source too: a destination starting at -10
    // begins 10 columns into the source rectangle.
    const int sx = sourceRect.Left + (cols.Begin - destRect.Left);
    for (int y = rows.Begin; y < rows.End; ++y) {
      const int sy = sourceRect.Top + (y - destRect.Top);
      CopyRowSpan(dest.Row(y) + static_cast<std::size_t>(cols.Begin) * 3, sourceRow(sy), source.Width(), sx, count);
    }
    return;
  }

  // Scaled: map every destination column once, then build each distinct row once and repeat it.
  std::vector<int> columnMap(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    columnMap[static_cast<std::size_t>(i)] = Sample(sourceRect.Left, cols.Begin + i - destRect.Left, sw, dw);
  int previousSy = 0;
  const std::uint8_t* previousRow = nullptr;
  for (int y = rows.Begin; y < rows.End; ++y) {
    const int sy = Sample(sourceRect.Top, y - destRect.Top, sh, dh);
    std::uint8_t* out = dest.Row(y) + static_cast<std::size_t>(cols.Begin) * 3;
    // When enlarging, neighbouring rows often share a source row and the finished one is reused.
    // The null check keeps the initial previousSy of 0 from passing for a built row.
    if (previousRow && sy == previousSy) {
      std::memcpy(out, previousRow, static_cast<std::size_t>(count) * 3);
      continue;
    }
    const std::uint8_t* in = sourceRow(sy);
    for (int i = 0; i < count; ++i) {
      const int sx = columnMap[static_cast<std::size_t>(i)];
      std::uint8_t* px = out + static_cast<std::size_t>(i) * 3;
      if (in && sx >= 0 && sx < source.Width()) {
        const std::uint8_t* p = in + static_cast<std::size_t>(sx) * 3;
        px[0] = p[0];
        px[1] = p[1];
        px[2] = p[2];
      } else {
        px[0] = px[1] = px[2] = 0;
      }
    }
    previousSy = sy;
    previousRow = out;
  }
}

}  // namespace tarvik
