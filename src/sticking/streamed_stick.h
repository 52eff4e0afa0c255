#pragma once

#include <memory>
#include <string>
#include <variant>

#include "cutting/cut_log.h"
#include "imaging/bitmap.h"
#include "imaging/file_kind.h"
#include "imaging/row_reader.h"
#include "sticking/stick_engine.h"
#include "util/files.h"

namespace tarvik::stick_detail {

// Where the streamed stick lays its canvas, band by band from the top.
class CanvasSink {
 public:
  virtual ~CanvasSink() = default;
  // The band's first count rows, the canvas's width each.
  virtual void WriteRows(const Bitmap& band, int count) = 0;
  virtual void Finish() = 0;
};

// Whether a part's name says PNG, TIFF or WebP: such a part is read by its name's format,
// whatever the log's flags say.
bool NamesOwnFormatPart(const std::string& name);
// The rows of such a part; null for other names.
std::unique_ptr<RowReader> OpenNamedFormatPart(ReadableFile file, const std::string& name, const ReadLimits& limits);

// The writer of a stick's result in a format, for rows of `layout`: the parts' profile and EXIF
// block (orientation 1, the result's size) in every format but BMP; lossless where the format
// has the choice unless a part was coded with loss; progressive as the result says.
std::unique_ptr<RowWriter> MakeResultWriter(AtomicFileWriter& file, StickFormat format, int width, int height,
                                            PixelLayout layout, const StickResult& result);

// Into a file being written, left uncommitted, in any format; with StickFormat::None nothing is
// written (a log with neither format flag).
struct IntoFile {
  AtomicFileWriter* File = nullptr;
  StickFormat Format = StickFormat::None;
};
// Into the result's canvas, held whole (at most MaxPixels, else "Out of memory").
struct IntoMemory {};
using CanvasTarget = std::variant<IntoFile, IntoMemory>;

// The stick of pixels. The parts over a band of the canvas are decoded row by row on several
// threads as the band reaches them, later ones over earlier ones; neither the canvas (into a
// file) nor a whole part is held. Parts and sections are reported in order as their rows are
// laid. A part that cannot be read stops it with the error the first failing part in log order
// gives. The caller has checked the log and the canvas (CheckStickCanvas) and holds the target.
StickResult StickPixels(const CutLogReader& log, const CanvasTarget& target, StickObserver& observer,
                        const StickOptions& options);

}  // namespace tarvik::stick_detail
