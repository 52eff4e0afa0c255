#include "imaging/jpeg_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "imaging/exif.h"
#include "imaging/jpeg_lib.h"
#include "imaging/orientation.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {

using jpeglib::Compressor;
using jpeglib::DataEndedError;
using jpeglib::Decompressor;
using jpeglib::FileSource;
using jpeglib::JpegFailOn;
using jpeglib::ReadCheckedHeader;
using jpeglib::ScanCounter;

namespace {

// Adobe's encoders store CMYK inverted (0 = full ink); other writers store it plainly.
void CmykRowToRgb(const std::uint8_t* in, std::uint8_t* out, int width, bool inverted) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* firstRow, std::size_t stride, int width, int height,
                                     const JpegSettings& settings) {
  std::vector<std::uint8_t> out;
  Compressor encoder(out);
  encoder.Start(width, height, settings);
  // libjpeg takes non-const rows but only reads them.
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(std::max(height, 0)));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<JSAMPROW>(firstRow + y * stride);
  encoder.WriteRows(rows.data(), static_cast<JDIMENSION>(rows.size()));
  encoder.Finish();
  return out;
}

struct JpegFileEncoder::State {
  State(AtomicFileWriter& out, std::size_t bufferBytes) : Encoder(out, bufferBytes) {}
  Compressor Encoder;
  int Height = 0;
  int Written = 0;
  std::vector<JSAMPROW> Rows;
};

JpegFileEncoder::JpegFileEncoder(AtomicFileWriter& out, int width, int height, const JpegSettings& settings,
                                 std::size_t bufferBytes)
    : State_(std::make_unique<State>(out, bufferBytes)) {
  State_->Height = std::max(height, 0);
  State_->Encoder.Start(width, height, settings);
}

JpegFileEncoder::~JpegFileEncoder() = default;

void JpegFileEncoder::WriteRows(const std::uint8_t* firstRow, std::size_t stride, int count) {
  count = std::min(count, State_->Height - State_->Written);
  if (count <= 0) return;
  auto& rows = State_->Rows;
  rows.resize(static_cast<std::size_t>(count));
  // libjpeg takes non-const rows but only reads them.
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<JSAMPROW>(firstRow + y * stride);
  State_->Encoder.WriteNextRows(rows.data(), static_cast<JDIMENSION>(count));
  State_->Written += count;
}

void JpegFileEncoder::WriteRows(const std::uint8_t* const* rows, int count) {
  count = std::min(count, State_->Height - State_->Written);
  if (count <= 0) return;
  // libjpeg takes non-const rows but only reads them.
  State_->Encoder.WriteNextRows(const_cast<JSAMPARRAY>(rows), static_cast<JDIMENSION>(count));
  State_->Written += count;
}

void JpegFileEncoder::Finish() { State_->Encoder.Finish(); }

void EncodeJpeg(AtomicFileWriter& out, const std::uint8_t* firstRow, std::size_t stride, int width, int height,
                const JpegSettings& settings) {
  JpegFileEncoder encoder(out, width, height, settings);
  encoder.WriteRows(firstRow, stride, height);
  encoder.Finish();
}

namespace {

// Sets the colour space the pixels are read in; true for CMYK, which is converted row by row.
bool ChooseOutputColour(Decompressor& decoder) {
  auto& info = decoder.Info();
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  return cmyk;
}

// Decodes the next count rows (no more than are left), one into each of rows[]; after the
// last row, reads the file's end. Where the data ended at a marker and the rows after it were
// skipped (JpegFailOn::Truncated), gives the rows decoded; libjpeg took the rest of the file
// without a failure.
std::optional<int> DecodeRows(Decompressor& decoder, std::uint8_t* const* rows, JDIMENSION count, bool cmyk,
                              std::vector<std::uint8_t>& cmykRow) {
  auto& info = decoder.Info();
  const JDIMENSION first = info.output_scanline;
  const JDIMENSION until = first + std::min(count, info.output_height - first);
  if (!cmyk) {
    // libjpeg takes the array of rows as non-const but does not change it.
    const auto out = const_cast<JSAMPARRAY>(rows);
    while (info.output_scanline < until && !decoder.SkippingToEnd()) {
      const JDIMENSION next = info.output_scanline;
      if (decoder.ReadRows(out + (next - first), until - next) == 0) decoder.Fail(JERR_INPUT_EOF);
      decoder.CheckArithmeticEnd();
    }
  } else {
    cmykRow.resize(static_cast<std::size_t>(info.output_width) * 4);
    JSAMPROW row = cmykRow.data();
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < until && !decoder.SkippingToEnd()) {
      const JDIMENSION y = info.output_scanline;
      if (decoder.ReadRows(&row, 1) == 0) decoder.Fail(JERR_INPUT_EOF);
      decoder.CheckArithmeticEnd();
      CmykRowToRgb(cmykRow.data(), rows[y - first], static_cast<int>(info.output_width), inverted);
    }
  }
  if (decoder.SkippingToEnd()) {
    const auto rowsWithData = static_cast<int>(info.output_scanline);
    decoder.SkipRowsToEnd();
    return rowsWithData;
  }
  if (info.output_scanline == info.output_height) decoder.Finish();
  return std::nullopt;
}

// Decodes the rows from the next one up to (not including) row `until` into the picture.
std::optional<int> DecodeRowsInto(Decompressor& decoder, Bitmap& picture, JDIMENSION until, bool cmyk,
                                  std::vector<std::uint8_t>& cmykRow) {
  const JDIMENSION first = decoder.Info().output_scanline;
  until = std::min(until, decoder.Info().output_height);
  std::vector<std::uint8_t*> rows(until > first ? until - first : 0);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = picture.Row(static_cast<int>(first + i));
  return DecodeRows(decoder, rows.data(), static_cast<JDIMENSION>(rows.size()), cmyk, cmykRow);
}

}  // namespace

Bitmap DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegShortData shortData, const std::string& name,
                  const ReadLimits& limits, JpegWarnings* warnings) {
  Decompressor decoder(data, size, name);
  ReadCheckedHeader(decoder, data, size, limits.MaxPixels);
  const int orientation = decoder.ReadMetadata().Orientation;
  // Where libjpeg goes on anyway (a progressive file in the view) only the failure is noted.
  const bool multiScan = decoder.HasMultipleScans();
  if (multiScan) decoder.CheckHeldCoefficients(static_cast<std::int64_t>(size), limits);
  decoder.SetFailOn(shortData == JpegShortData::Fail ? JpegFailOn::TruncatedOrMarker
                    : multiScan                      ? JpegFailOn::Never
                                                     : JpegFailOn::Truncated);
  const bool cmyk = ChooseOutputColour(decoder);
  auto& info = decoder.Info();
  Bitmap bitmap;
  std::vector<std::uint8_t> cmykRow;
  try {
    decoder.Start();
    bitmap = Bitmap::Uninitialized(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    if (const auto rowsWithData = DecodeRowsInto(decoder, bitmap, info.output_height, cmyk, cmykRow)) {
      bitmap.SetDataEnd(*rowsWithData, decoder.DataEndFailure(), Bitmap::UnwrittenBelow{});
    }
  } catch (const DataEndedError&) {
    if (shortData == JpegShortData::Fail) throw;
    if (bitmap.Empty()) {
      bitmap = Bitmap(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    }
    bitmap.SetDataEnd(static_cast<int>(info.output_scanline), decoder.DataEndFailure(), Bitmap::UnwrittenBelow{});
  }
  if (!bitmap.DataEnd() && decoder.DataEnded()) bitmap.SetDataEnd(bitmap.Height(), decoder.DataEndFailure());
  if (warnings) *warnings = {decoder.Warnings(), decoder.FirstWarning()};
  if (orientation == 1) return bitmap;
  // The rows without data are blackened in the stored picture already; the turned one keeps
  // only the failure.
  Bitmap upright = OrientUpright(bitmap, orientation);
  if (bitmap.DataEnd()) upright.SetDataEnd(upright.Height(), *bitmap.DataEnd());
  return upright;
}

PartMarkers::PartMarkers(const JpegMetadata& metadata, int orientation, int width, int height)
    : Exif(ExifForImage(metadata.Exif, orientation, width, height)), Icc(metadata.Icc) {}

struct JpegFileReader::State {
  State(ReadableFile file, const ReadLimits& limits)
      : File(std::move(file)), Decoder(Source.Pub, File.Path()), Limits(limits) {
    Source.Attach(File.Fd());
  }
  ReadableFile File;
  FileSource Source;
  Decompressor Decoder;
  ReadLimits Limits;
  bool Started = false;
  bool Cmyk = false;
  bool Progressive = false;
  JpegMetadata Metadata;
  std::vector<std::uint8_t> CmykRow;
  // A picture whose orientation reorders its rows, decoded whole as stored, and how many of
  // its rows have been handed out turned.
  Bitmap Stored;
  int TurnedRows = 0;
};

JpegFileReader::JpegFileReader(const std::string& path, const ReadLimits& limits, int scaleDenom)
    : JpegFileReader(ReadableFile(path), limits, scaleDenom) {}

JpegFileReader::JpegFileReader(ReadableFile file, const ReadLimits& limits, int scaleDenom)
    : State_(std::make_unique<State>(std::move(file), limits)) {
  const ReadableFile& source = State_->File;
  NamingFile(source.Path(), [this, &source, scaleDenom, maxPixels = limits.MaxPixels] {
    State& state = *State_;
    Decompressor& decoder = state.Decoder;
    // Only what is held whole is capped; libjpeg itself takes nothing above 65500 a side.
    ReadCheckedHeader(
        decoder, [&source](ScanCounter& counter) { jpeglib::CountFileScans(source.Fd(), counter); }, MaxBitmapPixels);
    state.Progressive = decoder.HasMultipleScans();
    if (state.Progressive) decoder.CheckHeldCoefficients(source.Size(), state.Limits);
    // Rows serve a cut or a stick: the data ends at a stray marker, so no rows are skipped.
    decoder.SetFailOn(JpegFailOn::TruncatedOrMarker);
    state.Metadata = decoder.ReadMetadata();
    state.Cmyk = ChooseOutputColour(decoder);
    auto& info = decoder.Info();
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(std::clamp(scaleDenom, 1, 8));
    decoder.Step([&info] { jpeg_calc_output_dimensions(&info); });
    // A file of several scans is decoded from a buffer of all its coefficients.
    const std::int64_t stored = std::int64_t{info.image_width} * info.image_height;
    const std::int64_t output = std::int64_t{info.output_width} * info.output_height;
    if ((state.Progressive && stored > maxPixels) ||
        (!OrientationKeepsRows(state.Metadata.Orientation) && output > maxPixels)) {
      decoder.FailTooLarge(maxPixels);
    }
    // Rows turned out of their stored order come from the picture decoded whole, beside the
    // coefficients of a file of several scans.
    if (!OrientationKeepsRows(state.Metadata.Orientation)) {
      const std::int64_t held = output * 3 + (state.Progressive ? decoder.HeldCoefficientBytes() : 0);
      CheckHeldBytes(held, source.Size(), state.Limits, "its pixels held to be turned upright");
    }
  });
}

JpegFileReader::~JpegFileReader() = default;

int JpegFileReader::Width() const {
  const auto& info = State_->Decoder.Info();
  return static_cast<int>(OrientationSwapsAxes(State_->Metadata.Orientation) ? info.output_height : info.output_width);
}

int JpegFileReader::Height() const {
  const auto& info = State_->Decoder.Info();
  return static_cast<int>(OrientationSwapsAxes(State_->Metadata.Orientation) ? info.output_width : info.output_height);
}

int JpegFileReader::ImageWidth() const {
  const auto& info = State_->Decoder.Info();
  return static_cast<int>(OrientationSwapsAxes(State_->Metadata.Orientation) ? info.image_height : info.image_width);
}

int JpegFileReader::ImageHeight() const {
  const auto& info = State_->Decoder.Info();
  return static_cast<int>(OrientationSwapsAxes(State_->Metadata.Orientation) ? info.image_width : info.image_height);
}

bool JpegFileReader::Progressive() const { return State_->Progressive; }
const JpegMetadata& JpegFileReader::Metadata() const { return State_->Metadata; }

JpegCoding JpegFileReader::Coding() const {
  return jpeglib::CodingOf(State_->Decoder.Info(), State_->Metadata.Orientation, State_->Progressive);
}

int JpegFileReader::RowsDone() const {
  if (OrientationKeepsRows(State_->Metadata.Orientation)) {
    return static_cast<int>(State_->Decoder.Info().output_scanline);
  }
  return State_->TurnedRows;
}

void JpegFileReader::ReadRows(std::uint8_t* const* rows, int count) {
  NamingFile(State_->File.Path(), [this, rows, count] { ReadRowsNamed(rows, count); });
}

void JpegFileReader::ReadRowsNamed(std::uint8_t* const* rows, int count) {
  State& state = *State_;
  if (!state.Started) {
    state.Decoder.Start();
    state.Started = true;
  }
  const auto& info = state.Decoder.Info();
  count = std::clamp(count, 0, Height() - RowsDone());
  if (count == 0) return;
  const int orientation = state.Metadata.Orientation;
  if (OrientationKeepsRows(orientation)) {
    DecodeRows(state.Decoder, rows, static_cast<JDIMENSION>(count), state.Cmyk, state.CmykRow);
    if (orientation == 2) {
      for (int i = 0; i < count; ++i) MirrorRow(rows[i], Width());
    }
    return;
  }
  // Rows in another order come only once all are decoded and turned.
  if (state.Stored.Empty()) {
    Bitmap stored = Bitmap::Uninitialized(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    DecodeRowsInto(state.Decoder, stored, info.output_height, state.Cmyk, state.CmykRow);
    state.Stored = std::move(stored);
  }
  CopyUprightRows(state.Stored, orientation, state.TurnedRows, rows, count);
  state.TurnedRows += count;
  if (state.TurnedRows == Height()) state.Stored = Bitmap();
}

int JpegFileReader::ReadRows(Bitmap& picture, int count) {
  if (picture.Width() != Width() || picture.Height() != Height()) {
    throw Error("JPEG rows asked into a bitmap of another size");
  }
  count = std::clamp(count, 0, Height() - RowsDone());
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) rows[static_cast<std::size_t>(i)] = picture.Row(RowsDone() + i);
  ReadRows(rows.data(), count);
  return RowsDone();
}

Bitmap JpegFileReader::ReadAll() {
  if (static_cast<std::int64_t>(Width()) * Height() > State_->Limits.MaxPixels) {
    NamingFile(State_->File.Path(), [this] { State_->Decoder.FailTooLarge(State_->Limits.MaxPixels); });
  }
  // Rows are written only as they decode, so a file whose data ends early costs no memory for
  // the rows its header claims beyond that.
  Bitmap picture = Bitmap::Uninitialized(Width(), Height());
  ReadRows(picture, Height());
  return picture;
}

void JpegImage::LoadFromFile(const std::string& path, const ReadLimits& limits) {
  ReadableFile file(path);
  std::vector<std::uint8_t> data = file.ReadAllBytes();
  Decompressor decoder(data.data(), data.size(), path);
  ReadCheckedHeader(decoder, data.data(), data.size(), limits.MaxPixels);
  Limits_ = limits;
  const bool progressive = decoder.HasMultipleScans();
  JpegMetadata metadata = decoder.ReadMetadata();
  const bool swap = OrientationSwapsAxes(metadata.Orientation);
  Width_ = static_cast<int>(swap ? decoder.Info().image_height : decoder.Info().image_width);
  Height_ = static_cast<int>(swap ? decoder.Info().image_width : decoder.Info().image_height);
  Settings_.Progressive = progressive;
  Metadata_ = std::move(metadata);
  Data_ = std::move(data);
  Path_ = path;
  Pixels_.reset();
}

void JpegImage::Assign(const Bitmap& bitmap) { Assign(Bitmap(bitmap)); }

void JpegImage::Assign(Bitmap&& bitmap) {
  Path_.clear();
  Width_ = bitmap.Width();
  Height_ = bitmap.Height();
  Pixels_ = std::make_shared<Bitmap>(std::move(bitmap));
  Data_.clear();
  Metadata_ = {};
}

void JpegImage::SetCompressionQuality(int quality) { Settings_.Quality = std::clamp(quality, 1, 100); }

void JpegImage::Compress() {
  const Bitmap& pixels = Pixels();
  Data_ = EncodeJpeg(pixels.Bits(), pixels.Stride(), pixels.Width(), pixels.Height(), Settings_);
}

void JpegImage::SaveToFile(const std::string& path) {
  if (Data_.empty()) Compress();
  WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(Data_.data()), Data_.size()));
}

const Bitmap& JpegImage::Pixels() const {
  if (!Pixels_) {
    static const Bitmap empty;
    if (Data_.empty()) return empty;
    Pixels_ = std::make_shared<Bitmap>(
        DecodeJpeg(Data_.data(), Data_.size(), JpegShortData::Keep, Path_, Limits_, &Warnings_));
  }
  return *Pixels_;
}

}  // namespace tarvik
