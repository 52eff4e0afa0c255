/*
 * Writes part files in two ways: WriteBlockPartPending takes a part straight from a JPEG's blocks
 * in one call, while PartFileWriter encodes rows of pixels as they arrive. Both write through an
 * AtomicFileWriter and hand it back uncommitted, so the caller decides when a part takes its final
 * name. A PartFileWriter is used in one order: construct, WriteRows from the top down, then Finish
 * once.
 */
#include "cutting/part_writer.h"

#include <algorithm>
#include <optional>

#include "imaging/jpeg_blocks.h"
#include "imaging/orientation.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr int DefaultQuality = 90;
// Compressed bytes gathered per write of a part: small, as many parts may be open at once.
constexpr std::size_t PartBufferBytes = std::size_t{32} << 10;

}  // namespace

Rect PartRect(const GridPart& part) {
  return {part.PartLeft, part.PartTop, part.PartLeft + part.PartWidth, part.PartTop + part.PartHeight};
}

FileKind PartFileKind(const std::string& fileName) {
  if (ExtensionIsJpeg(ExtPart(fileName))) return FileKind::Jpeg;
  const FileKind kind = FileKindOf(fileName);
  return KeepsSamples(kind) ? kind : FileKind::Bmp;
}

int PartQuality(int quality) { return quality > 0 ? std::min(quality, 100) : DefaultQuality; }

std::unique_ptr<AtomicFileWriter> WriteBlockPartPending(const JpegBlocks& source, const std::string& fileName,
                                                        const Rect& partRect, WorkFolder* stage, BlockPartWay* way) {
  const JpegCoding& coding = source.Coding();
  // The grid lies on the upright picture but the blocks are in stored order. Under a quarter turn
  // the sides swap, so an upright part of 160 x 80 is a stored rectangle of 80 x 160.
  const Rect stored = UprightRectToStored(partRect, coding.Orientation, coding.StoredWidth, coding.StoredHeight);
  auto file = std::make_unique<AtomicFileWriter>(fileName, TemporaryKind::Unnamed, stage);
  BlockPartWay taken = BlockPartWay::Exact;
  if (source.TurnsExactly(stored)) {
    const PartMarkers markers(source.Metadata(), 1, partRect.Width(), partRect.Height());
    source.WriteRect(*file, stored, markers.Markers(), JpegBlocks::Turn::Upright);
  } else if (source.CodesPixels()) {
    taken = BlockPartWay::Redrawn;
    const PartMarkers markers(source.Metadata(), 1, partRect.Width(), partRect.Height());
    source.WriteRectFromPixels(*file, stored, markers.Markers());
  } else {
    taken = BlockPartWay::Unturned;
    // The blocks stay unturned here, so the markers must carry the source's orientation and the
    // stored sides, not those of partRect.
    const PartMarkers markers(source.Metadata(), coding.Orientation, stored.Width(), stored.Height());
    source.WriteRect(*file, stored, markers.Markers());
  }
  // Set only after the writing is done; if that throws, the caller's value is left as it was.
  if (way) *way = taken;
  return file;
}

PartFileWriter::PartFileWriter(const std::string& fileName, int width, int height, int quality,
                               const JpegMetadata* metadata, WorkFolder* stage, const PartPixels& pixels)
    : File_(std::make_unique<AtomicFileWriter>(fileName, TemporaryKind::Unnamed, stage)) {
  const FileKind kind = PartFileKind(fileName);
  RowWriterSettings settings;
  settings.Layout = pixels.Layout;
  settings.Lossless = !pixels.Lossy;
  settings.Compression = pixels.PngCompression;
  settings.Quality = PartQuality(quality);
  settings.BufferBytes = PartBufferBytes;
  // Declared outside the condition so that it lives until MakeRowWriter has taken the settings.
  std::optional<PartMarkers> markers;
  if (metadata && kind != FileKind::Bmp) settings.Markers = markers.emplace(*metadata, 1, width, height).Markers();
  Rows_ = MakeRowWriter(kind, *File_, width, height, settings);
}

void PartFileWriter::WriteRows(const std::uint8_t* const* rows, int count) { Rows_->WriteRows(rows, count); }

std::unique_ptr<AtomicFileWriter> PartFileWriter::Finish() {
  // Ending the encoder may still write to the file, so it comes before the hand-over. The encoder
  // is then freed first, as it was made over *File_, which the caller will own.
  Rows_->Finish();
  Rows_.reset();
  return std::move(File_);
}

// For a width of 1000 this gives 49152 + 32768 + 32000 = 113920 bytes; a negative width counts as
// 0.
std::size_t PartFileWriter::MemoryEstimate(int width) {
  // The compressor's own tables and state, its output buffer, and its rows of one iMCU (16
  // rows of luminance, 8 of each chroma channel) plus the colour-converted input rows.
  return (std::size_t{48} << 10) + PartBufferBytes + static_cast<std::size_t>(std::max(width, 0)) * 32;
}

}  // namespace tarvik
