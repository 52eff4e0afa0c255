#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cutting/cut_log.h"
#include "imaging/bitmap.h"

namespace tarvik {

// What a stick reports, on the thread that runs it, section by section in order.
class StickObserver {
 public:
  virtual ~StickObserver() = default;
  // A part that names an existing file has been pasted (or, in a log with neither format flag,
  // would have been).
  virtual void PartPasted(int /*number*/, int /*count*/) {}
  // After every section number, pasted or skipped.
  virtual void SectionDone(int /*number*/, int /*count*/) {}
  // Called every few milliseconds while the stick waits for a decoder.
  virtual void Waiting() {}
};

struct StickResult {
  Bitmap Canvas;
  bool Jpeg = false;  // the log's format flags
  bool Bmp = false;
  // Whether the last JPEG part read was progressive: a JPEG result is written so.
  bool Progressive = false;
  int PartsPasted = 0;
  // The file names of the log's parts that were not found in its folder, in log order.
  std::vector<std::string> MissingParts;
};

// Pastes every part of an accepted log onto a black canvas of the source's size, later parts
// over earlier ones, clipped at the canvas. Parts are decoded on several threads and pasted
// in order; a part that cannot be loaded stops the stick with its error, a JPEG part whose data
// ends early too. A part is read only from inside the log's folder (CutLogReader::OpenPart).
// A canvas its parts cannot cover is refused first (CutLogReader::CheckCanvas).
StickResult RunStick(const CutLogReader& log, StickObserver& observer, int threads = 0);

// Sticks straight into a JPEG file whose name is known before the stick: the same bytes as
// RunStick followed by SaveStickResult in JPEG, but the canvas is compressed band by band while
// parts are still being decoded, and no whole canvas is held (the result's Canvas stays empty).
// Parts and sections are reported in order as their rows are laid. A part that cannot be
// loaded stops it with the error a stick in order would give; the file appears only complete,
// and not at all when no part was found.
// Refuses (RunRefused) a canvas its parts cannot cover, a path that names the log or one of its
// parts (OutputIsInputMessage), and a target another run holds, before writing anything; holds
// the target (the path's folder and base name) for its whole length.
StickResult StickToJpegFile(const CutLogReader& log, const std::string& path, StickObserver& observer,
                            int threads = 0);

// Why a log is not stuck. The window ends a quiet refusal (no parts, no canvas) without a word;
// the command line reports every refusal.
struct StickRefusal {
  std::string Message;
  bool Quiet = false;
};
// Empty when the log may be stuck; every front end accepts its logs here.
std::optional<StickRefusal> RefuseLogForStick(const CutLogView& view);

enum class StickFormat { Jpeg, Bmp, None };

// The format a result is written in: ".bmp" BMP, ".jpg"/".jpeg" JPEG (letter case ignored),
// any other name the log's format (BMP when its BMP flag is set, JPEG when only the JPEG flag
// is; None when neither).
StickFormat StickFormatFor(const std::string& path, bool jpegFlag, bool bmpFlag);
// The log's own format's extension, ".bmp" or ".jpg"; empty for None.
std::string StickFormatExtension(StickFormat format);

// Writes the canvas in the given format (JPEG at the default quality 90, progressive as the
// result says), replacing a file of that name atomically, holding the target meanwhile. The
// caller asks CutLogReader::NamesInput first: a stick must not replace its own input.
void SaveStickResult(const StickResult& result, const std::string& path, StickFormat format);

}  // namespace tarvik
