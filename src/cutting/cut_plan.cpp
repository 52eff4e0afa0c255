#include "cutting/cut_plan.h"

#include "cutting/cut_report.h"
#include "util/date_time.h"

namespace tarvik {

bool CutSettingsValid(const CutSettings& settings) {
  return settings.OverlapLeft >= 0 && settings.OverlapTop >= 0 && settings.Quality >= 1 && settings.Quality <= 100;
}

std::optional<CutPlan> PlanCut(const std::string& sourcePath, int pictureWidth, int pictureHeight, int rows,
                               int columns, const CutSettings& settings) {
  // The grid needs a picture and counts of at least 1 and overlaps of at least 0.
  if (pictureWidth < 1 || pictureHeight < 1 || rows < 1 || columns < 1 || !CutSettingsValid(settings)) {
    return std::nullopt;
  }
  const auto grid = MakeTileGrid(pictureWidth, pictureHeight, rows, columns, settings.OverlapLeft,
                                 settings.OverlapTop, settings.CoverAll);
  if (!grid) return std::nullopt;
  return CutPlan{sourcePath, settings, *grid, pictureWidth, pictureHeight};
}

std::vector<std::string> CutPlanHeader(const CutPlan& plan, const std::string& infoLine,
                                       const std::string& targetFolder) {
  return CutReportHeader(plan.SourcePath, infoLine, targetFolder, LocalNow());
}

std::string CutPlanUncoveredLine(const CutPlan& plan) {
  // A cut from a JPEG's blocks gives the remainder to its last column and row anyway.
  if (PlanCutsFromBlocks(plan, true)) return {};
  return UncoveredLine(plan.Grid.UncoveredColumns(), plan.Grid.UncoveredRows());
}

CutRequest MakeCutRequest(const CutPlan& plan, const Bitmap& picture, const std::string& targetFolder) {
  CutRequest request = MakeCutRequest(plan, targetFolder);
  request.Picture = &picture;
  return request;
}

CutRequest MakeCutRequest(const CutPlan& plan, const std::string& targetFolder) {
  CutRequest request;
  request.SourcePath = plan.SourcePath;
  request.Grid = plan.Grid;
  request.TargetFolder = targetFolder;
  request.Quality = plan.Settings.Quality;
  request.WriteLog = plan.Settings.WriteLog;
  request.MaxPixels = plan.Settings.MaxPixels;
  return request;
}

bool PlanCutsFromBlocks(const CutPlan& plan, bool sourceIsJpeg) {
  return CutsFromBlocks(plan.Settings.Lossless, plan.SourcePath, sourceIsJpeg);
}

}  // namespace tarvik
