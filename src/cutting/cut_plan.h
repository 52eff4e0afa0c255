#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cutting/cut_engine.h"
#include "cutting/tile_grid.h"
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
// cut must be refused with InvalidInputMessage; every front end prepares its cut here.
std::optional<CutPlan> PlanCut(const std::string& sourcePath, int pictureWidth, int pictureHeight, int rows,
                               int columns, const CutSettings& settings);

// The result list's first lines for the plan, with the picture's info line as it is shown.
std::vector<std::string> CutPlanHeader(const CutPlan& plan, const std::string& infoLine,
                                       const std::string& targetFolder);

// The result list's line on the pixels at the right and bottom that lie in no part; empty
// when the parts cover the whole picture (as a cut from a JPEG's blocks always does).
std::string CutPlanUncoveredLine(const CutPlan& plan);

// The engine's request for the plan over the decoded picture (which must outlive the run).
CutRequest MakeCutRequest(const CutPlan& plan, const Bitmap& picture, const std::string& targetFolder);
// The engine's request for the plan over the source file, read as the parts are written.
CutRequest MakeCutRequest(const CutPlan& plan, const std::string& targetFolder);

// Whether the plan cuts a source that is a JPEG from its blocks (lossless setting, JPEG parts).
bool PlanCutsFromBlocks(const CutPlan& plan, bool sourceIsJpeg);

}  // namespace tarvik
