#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cutting/cut_engine.h"
#include "cutting/tile_grid.h"
#include "imaging/picture.h"
#include "settings/settings.h"

namespace tarvik {

// Everything a cut decides before it asks for a folder: the settings it runs with and its grid.
struct CutPlan {
  std::string SourcePath;
  CutSettings Settings;
  TileGrid Grid;
  int PictureWidth = 0;
  int PictureHeight = 0;
};

// Whether settings given on a command line or read from a file may steer a cut.
bool CutSettingsValid(const CutSettings& settings);

// Checks the picture's size, the counts and the settings, then builds the grid. Empty when the
// cut must be refused with InvalidInputMessage.
std::optional<CutPlan> PlanCut(const std::string& sourcePath, int pictureWidth, int pictureHeight, int rows,
                               int columns, const CutSettings& settings);

// The result list's first lines for the plan, with the picture's info line as it is shown.
std::vector<std::string> CutPlanHeader(const CutPlan& plan, const std::string& infoLine,
                                       const std::string& targetFolder);

// The result list's line on the pixels at the right and bottom that lie in no part; empty
// when the parts cover the whole picture (as a cut from a JPEG's blocks always does).
std::string CutPlanUncoveredLine(const CutPlan& plan);

// Whether the plan cuts its source from its blocks: the lossless setting is on and the source
// is a JPEG (so are its parts, named after it).
bool CutsFromBlocks(const CutPlan& plan);

// Where the plan's parts lie on the picture, in the order the cut writes them (the rectangles the
// cut gives its parts, which may reach past the right and bottom edges).
std::vector<Rect> PlanPartRects(const CutPlan& plan);

// The engine's request for the plan over a source (which must outlive the run).
CutRequest MakeCutRequest(const CutPlan& plan, CutSource source, const std::string& targetFolder);

// A cut decided once for every front end: its plan, and what it reads.
class PreparedCut {
 public:
  // The picture the window shows: cut from its pixels when held whole (from its blocks when the
  // plan says so), from its file read by rows when only a preview is held. Empty when the plan
  // is refused; raises "Cannot assign a %s to a %s" for a graphic that is no bitmap.
  static std::optional<PreparedCut> FromPicture(const std::string& path, const Picture& picture, int rows, int columns,
                                                const CutSettings& settings);
  // A file, of which only the header is read now: cut by rows (never held whole) or from its
  // blocks. Empty when the counts, settings or plan are refused (before the file is read for
  // counts and settings).
  static std::optional<PreparedCut> FromFile(const std::string& path, int rows, int columns,
                                             const CutSettings& settings);

  const CutPlan& Plan() const { return Plan_; }
  std::string UncoveredLine() const { return CutPlanUncoveredLine(Plan_); }
  // The notices that the source's ICC profile or EXIF block is too large to be copied into the
  // parts, one a line; empty when they are copied or there are none.
  std::string IccDroppedLine() const;

  // Writes the parts into targetFolder (ending with "/") and the log when the settings say so.
  CutResult Run(const std::string& targetFolder, CutObserver& observer) const;

 private:
  explicit PreparedCut(CutPlan plan) : Plan_(std::move(plan)) {}

  CutPlan Plan_;
  std::optional<Picture> Shown_;
  std::shared_ptr<const JpegBlocks> Blocks_;
  // A one-scan JPEG cut without loss, its blocks streamed from the file; used up by a run.
  mutable std::shared_ptr<JpegBlockStream> Stream_;
  std::size_t DroppedIccBytes_ = 0;  // of a file read by rows, known from its header
  std::size_t DroppedExifBytes_ = 0;
};

}  // namespace tarvik
