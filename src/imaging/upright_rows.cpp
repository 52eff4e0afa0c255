/*
 * Puts a stream of stored pixel rows upright by wrapping its reader, picking the wrapper by how
 * much of the picture the turn needs at once. A left-right mirror is undone in the caller's own
 * buffers; the turns that need more hold the whole bitmap from the first request until the last
 * row is out. The wrappers own the stored reader and pass its metadata through unchanged, so
 * SourceMetadata() still states the stored orientation and a second pass through UprightRows would
 * turn the picture again.
 */
#include "imaging/upright_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "imaging/jpeg_image.h"
#include "imaging/orientation.h"

namespace tarvik {
namespace {

// Swaps whole pixels from both ends inwards, so the bytes inside a pixel keep their order. A width
// of 5 swaps 0 with 4 and 1 with 3 and leaves 2 alone.
void MirrorPixels(std::uint8_t* row, int width, int pixelBytes) {
  const auto step = static_cast<std::size_t>(pixelBytes);
  for (int a = 0, b = width - 1; a < b; ++a, --b) {
    std::swap_ranges(row + step * static_cast<std::size_t>(a), row + step * static_cast<std::size_t>(a + 1),
                     row + step * static_cast<std::size_t>(b));
  }
}

// Orientation 2: the stored rows in order, each mirrored.
class MirroredRows final : public RowReader {
 public:
  explicit MirroredRows(std::unique_ptr<RowReader> stored) : Stored_(std::move(stored)) {}
  int Width() const override { return Stored_->Width(); }
  int Height() const override { return Stored_->Height(); }
  PixelLayout Layout() const override { return Stored_->Layout(); }
  const JpegMetadata* SourceMetadata() const override { return Stored_->SourceMetadata(); }
  bool LossyCoded() const override { return Stored_->LossyCoded(); }
  void ReadRows(std::uint8_t* const* rows, int count) override {
    Stored_->ReadRows(rows, count);
    for (int i = 0; i < count; ++i) MirrorPixels(rows[i], Width(), Layout().PixelBytes());
  }

 private:
  std::unique_ptr<RowReader> Stored_;
};

// Any other turn: the stored picture read whole at the first row asked for, then handed out
// turned, a band at a time.
class TurnedRows final : public RowReader {
 public:
  TurnedRows(std::unique_ptr<RowReader> stored, int orientation, const ReadLimits& limits, std::int64_t fileBytes)
      : Stored_(std::move(stored)), Orientation_(orientation) {
    CheckPixels(Stored_->Width(), Stored_->Height(), limits.MaxPixels);
    // The product is taken in 64 bits: 40000 x 20000 pixels of 3 bytes are 2,400,000,000 bytes,
    // more than an int holds.
    const auto bytes = static_cast<std::int64_t>(Stored_->Layout().RowBytes(Stored_->Width())) * Stored_->Height();
    CheckHeldBytes(bytes, fileBytes, limits, "its pixels held to be turned upright");
  }
  int Width() const override { return OrientationSwapsAxes(Orientation_) ? Stored_->Height() : Stored_->Width(); }
  int Height() const override { return OrientationSwapsAxes(Orientation_) ? Stored_->Width() : Stored_->Height(); }
  PixelLayout Layout() const override { return Stored_->Layout(); }
  const JpegMetadata* SourceMetadata() const override { return Stored_->SourceMetadata(); }
  bool LossyCoded() const override { return Stored_->LossyCoded(); }

  void ReadRows(std::uint8_t* const* rows, int count) override {
    // Next_ counts upright rows, not stored ones. Once they are all out the count is 0, so the
    // return below keeps the emptied Whole_ from starting a second read.
    count = std::clamp(count, 0, Height() - Next_);
    if (count == 0) return;
    if (Whole_.Empty()) ReadWhole();
    CopyUprightRows(Whole_, Orientation_, Next_, rows, count);
    Next_ += count;
    if (Next_ == Height()) Whole_ = Bitmap();
  }

 private:
  void ReadWhole() {
    // Filled as a local and moved to Whole_ last, so a decode that throws leaves no half-filled
    // picture to hand out.
    Bitmap whole = Bitmap::Uninitialized(Stored_->Width(), Stored_->Height(), Stored_->Layout());
    constexpr int Band = 64;
    std::uint8_t* rows[Band];
    for (int y = 0; y < whole.Height(); y += Band) {
      const int count = std::min(Band, whole.Height() - y);
      for (int i = 0; i < count; ++i) rows[i] = whole.Row(y + i);
      Stored_->ReadRows(rows, count);
    }
    Whole_ = std::move(whole);
  }

  std::unique_ptr<RowReader> Stored_;
  int Orientation_;
  Bitmap Whole_;
  int Next_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> UprightRows(std::unique_ptr<RowReader> stored, const ReadLimits& limits,
                                       std::int64_t fileBytes) {
  const JpegMetadata* metadata = stored->SourceMetadata();
  // Read before the reader is moved away. Without metadata the rows count as upright.
  const int orientation = NormalOrientation(metadata ? metadata->Orientation : 1);
  if (orientation == 1) return stored;
  if (orientation == 2) return std::make_unique<MirroredRows>(std::move(stored));
  return std::make_unique<TurnedRows>(std::move(stored), orientation, limits, fileBytes);
}

}  // namespace tarvik
