#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"

namespace tarvik {

class AtomicFileWriter;
class ReadableFile;

// A one-scan JPEG's DCT blocks decoded once from its file, top down, through a ring of iMCU
// rows, while rectangles of them are written as new JPEGs that take the rows as they come: a
// cut without loss that holds a band of the picture, never the whole. libjpeg reads and writes
// coefficients only through "virtual arrays" of the whole picture; both the decoder's and each
// writer's arrays are served from the ring instead, so no block is copied. Each rectangle is
// written on a thread of its own, started once the decode reaches its top; the decoder waits
// while the ring is full, a writer while its row is not yet decoded.
class JpegBlockStream {
 public:
  // Reads the header with the checks of every reading (data, size, memory); raises "Cannot open
  // file %s" or "JPEG error #%d" naming the file.
  explicit JpegBlockStream(const std::string& path, const ReadLimits& limits = {});
  explicit JpegBlockStream(ReadableFile file, const ReadLimits& limits = {});
  ~JpegBlockStream();
  JpegBlockStream(const JpegBlockStream&) = delete;
  JpegBlockStream& operator=(const JpegBlockStream&) = delete;

  // Whether a file so coded is streamed: one scan, kept upright as stored (orientation 1). A
  // progressive file's scans each pass over the whole picture, and a turned one is turned whole.
  static bool Streams(const JpegCoding& coding);

  const JpegCoding& Coding() const;
  const JpegMetadata& Metadata() const;
  int Width() const;
  int Height() const;

  // One rectangle to write: stored, starting on iMCU bounds and ending on them or at the edge.
  struct Rectangle {
    Rect Stored;
    JpegMarkers Markers;
    // Makes the file the rectangle is written into, when its writing starts.
    std::function<std::unique_ptr<AtomicFileWriter>()> Open;
    // After Write: the written file (closed, uncommitted), or the failure.
    std::unique_ptr<AtomicFileWriter> File;
    std::exception_ptr Failure;
  };

  // Decodes the picture once while every rectangle is written; `tick` is called while waiting.
  // Only once: the stream is used up. Rethrows the decoder's failure (data that ends early, a
  // block no baseline JPEG codes); a writer's failure is left in its rectangle, and the other
  // writers go on.
  void Write(std::vector<Rectangle>& rectangles, const std::function<void()>& tick, int ringRows = 0);

  // The ring and its threads; for the callbacks libjpeg calls.
  struct State;
  State& Internals() { return *State_; }

 private:
  std::unique_ptr<State> State_;
};

// A part of a picture written without loss: a JPEG file coded as the others, its stored
// top-left corner on iMCU bounds of the picture.
struct CanvasPart {
  std::function<ReadableFile()> Open;
  int Left = 0;
  int Top = 0;
};

// The longest side a JPEG file can have.
inline constexpr int MaxJpegSide = 65500;

// A part read while its canvas was written turned out progressive, or coded otherwise than the
// first part: its file changed after the caller checked it.
class PartCodedApartError : public Error {
 public:
  using Error::Error;
};

// Writes a stored picture of width x height into `out` (left uncommitted) from its parts' blocks,
// without loss and a band of rows at a time: each part's blocks are decoded from its file, on a
// thread of its own, only while the picture's rows cross it, a later part over an earlier one;
// blocks no part covers are zero. The coding is the first part's, which every part must share
// and none be progressive (the caller has checked; a part found otherwise raises
// PartCodedApartError). Raises a part's failure (data that ends early, a block no baseline
// codes: UncodableBlocksError).
void WriteStreamedCanvas(AtomicFileWriter& out, int width, int height, const std::vector<CanvasPart>& parts,
                         const JpegMarkers& markers, const ReadLimits& limits = {});

// What WriteStreamedCanvas holds at its peak for parts of these stored rectangles coded as
// `coding` on a canvas `width` wide: the canvas's row of blocks, and the ring, file buffers and
// decoders of every part one row crosses; and how many parts are decoded at once, a thread each.
// Nothing else grows with the canvas.
struct StreamedCanvasLoad {
  std::int64_t Bytes = 0;
  int Parts = 0;
};
StreamedCanvasLoad StreamedCanvasPeak(const JpegCoding& coding, int width, const std::vector<Rect>& stored);

}  // namespace tarvik
