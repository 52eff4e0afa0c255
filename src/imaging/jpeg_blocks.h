#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_image.h"

namespace tarvik {

class AtomicFileWriter;

// A JPEG's quantised DCT blocks, read once (entropy decoding only, no inverse transform), from
// which rectangles are written as new JPEGs with the source's own tables: cutting without loss.
class ReadableFile;

class JpegBlocks {
 public:
  // Raises "JPEG error #%d" (UncodableBlocksError for blocks that cannot be copied exactly); the
  // bytes are not needed once this returns.
  // `name` names the file in the detail of errors.
  // The coefficients are held whole: within limits.HeldBytes for the data's size, else "Out of
  // memory".
  JpegBlocks(const std::uint8_t* data, std::size_t size, std::string name = {}, const ReadLimits& limits = {});
  // Raises "Cannot open file %s" or "JPEG error #%d".
  static std::unique_ptr<JpegBlocks> ReadFile(const std::string& path, const ReadLimits& limits = {});
  static std::unique_ptr<JpegBlocks> ReadFile(ReadableFile file, const ReadLimits& limits = {});
  ~JpegBlocks();
  JpegBlocks(const JpegBlocks&) = delete;
  JpegBlocks& operator=(const JpegBlocks&) = delete;

  const JpegCoding& Coding() const;
  const JpegMetadata& Metadata() const;
  // Upright, as the picture is shown.
  int Width() const;
  int Height() const;

  // How a rectangle's blocks are laid in the new JPEG: as stored, or turned upright by the
  // orientation in the DCT domain (blocks moved, transposed and their odd frequencies negated
  // along a reversed axis, as lossless JPEG rotation does), the sampling factors and tables
  // transposed where the orientation swaps the axes.
  enum class Turn { Stored, Upright };

  // Whether the stored rectangle can be turned upright exactly: no block the picture's
  // partial right or bottom edge cuts would lead (come first along an upright axis) once
  // turned, as no JPEG starts inside a block.
  bool TurnsExactly(const Rect& stored) const;
  // Whether the pixels of the picture's colour space can be coded again (not CMYK or YCCK).
  bool CodesPixels() const;
  // How an upright copy of the blocks is coded.
  JpegCoding UprightCoding() const;

  // Writes the blocks of a stored rectangle as a new baseline JPEG carrying the markers into
  // a file being written (left uncommitted). The rectangle starts on iMCU bounds and ends on
  // them or at the picture's edge; turned upright, it must turn exactly. Several threads may
  // write at once.
  void WriteRect(AtomicFileWriter& out, const Rect& stored, const JpegMarkers& markers, Turn turn = Turn::Stored) const;
  // Writes the pixels of a stored rectangle, as the whole picture decodes them there, turned
  // upright and coded with the tables and sampling of an upright copy of the blocks: coded
  // alike with the rectangles that turn exactly, though not exact itself. Needs CodesPixels.
  void WriteRectFromPixels(AtomicFileWriter& out, const Rect& stored, const JpegMarkers& markers) const;

 private:
  friend class JpegBlockCanvas;
  template <typename Destination>
  void WriteBlocks(Destination& out, const Rect& stored, const JpegMarkers& markers, Turn turn) const;
  struct State;
  std::unique_ptr<State> State_;
};

// A picture assembled from the blocks of other JPEGs coded alike, written without loss.
class JpegBlockCanvas {
 public:
  // A stored picture of this size coded as `model`; every block starts at zero.
  JpegBlockCanvas(const JpegBlocks& model, int storedWidth, int storedHeight);
  ~JpegBlockCanvas();
  JpegBlockCanvas(const JpegBlockCanvas&) = delete;
  JpegBlockCanvas& operator=(const JpegBlockCanvas&) = delete;

  // Copies the blocks of a picture coded as the model with its top-left corner at (left, top),
  // a place on iMCU bounds inside the canvas; what reaches past the canvas is dropped.
  void Paste(const JpegBlocks& part, int left, int top);

  // Writes the canvas once, baseline or progressive, with the markers.
  void Write(AtomicFileWriter& out, const JpegMarkers& markers, bool progressive);
  std::vector<std::uint8_t> Write(const JpegMarkers& markers, bool progressive);

 private:
  template <typename Destination>
  void WriteTo(Destination& out, const JpegMarkers& markers, bool progressive);

  struct State;
  std::unique_ptr<State> State_;
};

}  // namespace tarvik
