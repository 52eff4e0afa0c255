#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cutting/cut_log.h"
#include "imaging/bitmap.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"
#include "util/files.h"
#include "util/work_folder.h"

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
  // Once the result's target is held: what a killed run on it had left was removed
  // (LeftoversNote says so).
  virtual void LeftoversRemoved(const RunLeftovers& /*leftovers*/) {}
};

class JpegBlockCanvas;

// The parts' DCT blocks laid into one canvas, as they lie in the parts' files (stored order).
struct StuckBlocks {
  std::shared_ptr<JpegBlockCanvas> Canvas;
  int Orientation = 1;
  int Width = 0;  // stored
  int Height = 0;
};

struct StickResult {
  bool Jpeg = false;  // the log's format flags
  bool Bmp = false;
  // Whether the last JPEG part read was progressive: a JPEG result is written so.
  bool Progressive = false;
  int PartsPasted = 0;
  // The ICC profile and EXIF block of the first JPEG part read (or of the first PNG, TIFF or
  // WebP part), for a result of a format that keeps them.
  JpegMetadata Metadata;
  // What the stuck pixels hold: every part's samples (24-bit RGB for JPEG and BMP parts); and
  // whether a part was coded with loss (a WebP result is lossy then, else lossless).
  PixelLayout Layout = Rgb8Layout;
  bool Lossy = false;
  // A stick asked to work without loss, and why it could not when it stuck pixels instead.
  bool LosslessAsked = false;
  std::string LosslessRefusal;
  // The file names of the log's parts that were not found in its folder, in log order.
  std::vector<std::string> MissingParts;
  // What the stick holds: nothing (it was written into its file), the canvas's pixels, or the
  // parts' blocks.
  std::variant<std::monostate, Bitmap, StuckBlocks> Picture;

  // The pixels held; an empty bitmap when none are.
  const Bitmap& Canvas() const;
  // The blocks held; null when none are.
  const StuckBlocks* Blocks() const { return std::get_if<StuckBlocks>(&Picture); }
};

struct StickOptions {
  int Threads = 0;  // part decoders working at once; 0 means one per core
  // Stick from the parts' blocks where the log allows it, with a refusal noted when it cannot.
  bool Lossless = false;
  // The cap on what must still be held whole: a progressive part's coefficients, an RLE bitmap
  // part, and a progressive JPEG result's coefficients.
  std::int64_t MaxPixels = tarvik::MaxPixels;
  // What may be held whole for a part file's data, a canvas of blocks for all the parts' data.
  int HeldPerFileByte = DefaultHeldPerFileByte;
  ReadLimits Reading() const { return {MaxPixels, HeldPerFileByte}; }
  // Canvas rows laid at a time; 0 for the default. Tests make it small so bands are crossed.
  int BandRows = 0;
  // The user allowed a canvas far larger than its parts (FindSparseCanvas).
  bool SparseOk = false;
};

// A canvas far larger than the parts its log places on it.
struct SparseCanvas {
  int Width = 0;
  int Height = 0;
  std::int64_t PartsArea = 0;  // the logged parts' areas on the canvas (each clipped to it), summed
  // How many times the canvas is the parts' area, as "640000" or "4.1"; above 0 only.
  std::string Ratio() const;
};
// The canvas of a log when it is above 2048x2048 pixels and more than 4 times the logged parts'
// areas, each clipped to the canvas, summed; empty for every other log. Reads the log alone, no
// part file: a real cut's parts cover nearly all of their canvas (more than 4/9 without
// --cover), while two small parts logged far apart would make a stick of hours. Every stick
// refuses such a canvas (SparseCanvasRefused, "Некорректные данные. Исправьте ...",
// SparseCanvasDetail) unless StickOptions::SparseOk: the window asks first, the command line
// wants --sparse-ok.
std::optional<SparseCanvas> FindSparseCanvas(const CutLogReader& log);
// "a canvas of 160000x160000, 640000 times the area of its logged parts (at most 4)"
std::string SparseCanvasDetail(const SparseCanvas& sparse);
// How a stick refuses a sparse canvas, so that a front end can say how to allow it.
class SparseCanvasRefused : public RunRefused {
 public:
  using RunRefused::RunRefused;
};

// Refuses, after the log's checks (CutLogReader::CheckPartNames, CutLogReader::CheckCanvas, a
// sparse canvas unless sparseOk, a log naming one file twice), a canvas above 2048x2048 of
// which the parts found would paint less than a 64th (RunRefused, "Некорректные
// данные. Исправьте ..."): a log of a few bytes naming tiny parts with huge logged sizes would
// else make a picture of nothing of any size. A part paints what its file holds within its
// logged rectangle; missing parts paint nothing. Parts are measured from their headers, in log
// order, until enough is painted; a part that cannot be read raises its format's error, as the
// stick would.
void CheckStickCanvas(const CutLogReader& log, const ReadLimits& limits = {}, bool sparseOk = false);

// The stick, held in memory. Pastes every part of an accepted log onto a black canvas of the
// source's size, later parts over earlier ones, clipped at the canvas. Parts are decoded row by
// row on several threads as the canvas reaches them and reported in order; a part that cannot
// be read stops the stick with its error, a JPEG part whose data ends early too. A part is read
// only from inside the log's folder (CutLogReader::OpenPart). A canvas its parts cannot cover is
// refused first (CheckStickCanvas). With `lossless`, a log of JPEG parts all coded alike, of
// their logged sizes, placed on iMCU bounds and covering the whole canvas is stuck from the
// parts' DCT blocks instead (StickResult::Blocks). A canvas of more than MaxPixels raises "Out
// of memory". The other entry points: StickToFile, PendingStick.
StickResult RunStick(const CutLogReader& log, StickObserver& observer, const StickOptions& options = {});

// Why a log is not stuck. The window ends a quiet refusal (no parts, no canvas) without a word;
// the command line reports every refusal.
struct StickRefusal {
  std::string Message;
  bool Quiet = false;
  std::string Detail;  // which value of the log is wrong, for the command line
};
// Empty when the log may be stuck; every front end accepts its logs here.
std::optional<StickRefusal> RefuseLogForStick(const CutLogView& view);

enum class StickFormat { Jpeg, Bmp, Png, Tiff, Webp, None };

// The format a result's name says: ".bmp" BMP, ".jpg"/".jpeg" JPEG, ".png" PNG, ".tif"/".tiff"
// TIFF, ".webp" WebP (letter case ignored), None for any other name.
StickFormat StickFormatOfName(const std::string& path);
// The format a result is written in: the one its name says; for any other name the parts'
// format when they are PNG, TIFF or WebP (partsFormat), else the log's format (BMP when its BMP
// flag is set, JPEG when only the JPEG flag is; None when neither).
StickFormat StickFormatFor(const std::string& path, bool jpegFlag, bool bmpFlag,
                           StickFormat partsFormat = StickFormat::None);
// The format the first part of the log is named in when it is PNG, TIFF or WebP; None otherwise.
StickFormat LogPartsFormat(const CutLogReader& log);
// The log's own format's extension, ".bmp", ".jpg", ".png", ".tif" or ".webp"; empty for None.
std::string StickFormatExtension(StickFormat format);
// The kind of file a format writes; Unknown for None.
FileKind StickFileKind(StickFormat format);
// What the result file cannot keep of the stuck pixels (alpha, 16 bits), as the done message
// says it; empty when it keeps everything.
std::string StickConversionNote(const StickResult& result, StickFormat format);

// Writes the canvas in the given format (JPEG at the default quality 90, progressive as the
// result says, with the parts' profile and EXIF block), replacing a file of that name
// atomically, holding the target meanwhile. A result of blocks is written as they are into a
// JPEG, decoded into a BMP. The caller asks CutLogReader::NamesInput first: a stick must not
// replace its own input. The observer, when given, hears of leftovers removed.
void SaveStickResult(const StickResult& result, const std::string& path, StickFormat format,
                     StickObserver* observer = nullptr);

// What the done message adds when a stick asked to work without loss stuck pixels instead;
// empty otherwise.
std::string LosslessStickNote(const StickResult& result, StickFormat format);

}  // namespace tarvik
