#include "cutting/cut_plan.h"

#include "cutting/cut_report.h"
#include "cutting/part_writer.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_block_stream.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "util/date_time.h"
#include "util/error.h"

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
  const auto grid = MakeTileGrid(pictureWidth, pictureHeight, rows, columns, settings.OverlapLeft, settings.OverlapTop,
                                 settings.CoverAll);
  if (!grid) return std::nullopt;
  return CutPlan{sourcePath, settings, *grid, pictureWidth, pictureHeight};
}

std::vector<std::string> CutPlanHeader(const CutPlan& plan, const std::string& infoLine,
                                       const std::string& targetFolder) {
  return CutReportHeader(plan.SourcePath, infoLine, targetFolder, LocalNow());
}

std::string CutPlanUncoveredLine(const CutPlan& plan) {
  // A cut from a JPEG's blocks gives the remainder to its last column and row anyway.
  if (CutsFromBlocks(plan)) return {};
  return UncoveredLine(plan.Grid.UncoveredColumns(), plan.Grid.UncoveredRows());
}

bool CutsFromBlocks(const CutPlan& plan) {
  return plan.Settings.Lossless && FileKindOf(plan.SourcePath) == FileKind::Jpeg;
}

std::vector<Rect> PlanPartRects(const CutPlan& plan) {
  std::vector<Rect> rects;
  rects.reserve(static_cast<std::size_t>(plan.Grid.CountFiles()));
  for (int col = 1; col <= plan.Grid.CountCol; ++col) {
    for (int row = 1; row <= plan.Grid.CountRow; ++row) rects.push_back(PartRect(GridPartAt(plan.Grid, col, row)));
  }
  return rects;
}

CutRequest MakeCutRequest(const CutPlan& plan, CutSource source, const std::string& targetFolder) {
  CutRequest request;
  request.SourcePath = plan.SourcePath;
  request.Source = std::move(source);
  request.Grid = plan.Grid;
  request.TargetFolder = targetFolder;
  request.Quality = plan.Settings.Quality;
  request.WriteLog = plan.Settings.WriteLog;
  request.MaxPixels = plan.Settings.MaxPixels;
  request.HeldPerFileByte = plan.Settings.HeldPerFileByte;
  request.PngCompression = plan.Settings.PngCompression;
  return request;
}

std::optional<PreparedCut> PreparedCut::FromPicture(const std::string& path, const Picture& picture, int rows,
                                                    int columns, const CutSettings& settings) {
  auto plan = PlanCut(path, picture.FullWidth(), picture.FullHeight(), rows, columns, settings);
  if (!plan) return std::nullopt;
  // Only a bitmap or a JPEG image can be cut: an icon or a metafile is refused here, before
  // any question is asked.
  NamingFile(path, [&picture]() -> const Bitmap& { return picture.AsBitmap(); });
  PreparedCut cut(std::move(*plan));
  // A copy shares the decoded pixels, which so stay alive for the whole run.
  cut.Shown_ = picture;
  return cut;
}

std::optional<PreparedCut> PreparedCut::FromFile(const std::string& path, int rows, int columns,
                                                 const CutSettings& settings) {
  if (rows < 1 || columns < 1 || !CutSettingsValid(settings)) return std::nullopt;
  int width = 0;
  int height = 0;
  std::shared_ptr<const JpegBlocks> blocks;
  std::shared_ptr<JpegBlockStream> stream;
  std::size_t droppedIcc = 0;
  std::size_t droppedExif = 0;
  if (settings.Lossless && FileKindOf(path) == FileKind::Jpeg) {
    const ReadLimits limits(settings.MaxPixels, settings.HeldPerFileByte);
    stream = std::make_shared<JpegBlockStream>(path, limits);
    droppedIcc = stream->Metadata().DroppedIccBytes;
    if (JpegBlockStream::Streams(stream->Coding())) {
      width = stream->Width();
      height = stream->Height();
    } else {
      stream.reset();
      blocks = JpegBlocks::ReadFile(path, limits);
      width = blocks->Width();
      height = blocks->Height();
    }
  } else {
    const std::unique_ptr<RowReader> header =
        OpenPictureRows(path, ReadLimits(settings.MaxPixels, settings.HeldPerFileByte));
    width = header->Width();
    height = header->Height();
    if (const JpegMetadata* metadata = header->SourceMetadata()) {
      droppedIcc = metadata->DroppedIccBytes;
      droppedExif = metadata->DroppedExifBytes;
    }
  }
  auto plan = PlanCut(path, width, height, rows, columns, settings);
  if (!plan) return std::nullopt;
  PreparedCut cut(std::move(*plan));
  cut.Blocks_ = std::move(blocks);
  cut.Stream_ = std::move(stream);
  cut.DroppedIccBytes_ = droppedIcc;
  cut.DroppedExifBytes_ = droppedExif;
  return cut;
}

std::string PreparedCut::IccDroppedLine() const {
  std::size_t bytes = DroppedIccBytes_;
  if (Blocks_) bytes = Blocks_->Metadata().DroppedIccBytes;
  if (const JpegImage* jpeg = Shown_ ? Shown_->Jpeg() : nullptr) bytes = jpeg->Metadata().DroppedIccBytes;
  // A JPEG's EXIF block comes from one marker: only a file read by rows drops one.
  return MetadataDroppedLines(bytes, DroppedExifBytes_);
}

CutResult PreparedCut::Run(const std::string& targetFolder, CutObserver& observer) const {
  const std::string& path = Plan_.SourcePath;
  std::shared_ptr<const JpegBlocks> blocks = Blocks_;
  std::shared_ptr<JpegBlockStream> stream = std::move(Stream_);
  const JpegImage* jpeg = Shown_ ? Shown_->Jpeg() : nullptr;
  if (!blocks && !stream && CutsFromBlocks(Plan_)) {
    const ReadLimits limits(Plan_.Settings.MaxPixels, Plan_.Settings.HeldPerFileByte);
    // A picture not held whole (a preview, or a run again) streams its blocks when it can.
    if (!jpeg) {
      stream = std::make_shared<JpegBlockStream>(path, limits);
      if (!JpegBlockStream::Streams(stream->Coding())) stream.reset();
    }
  }
  if (!blocks && !stream && Shown_ && CutsFromBlocks(Plan_)) {
    if (jpeg) {
      // The file's bytes are held since it was opened: it is not read again.
      const std::vector<std::uint8_t>& bytes = jpeg->CompressedData();
      const ReadLimits limits(Plan_.Settings.MaxPixels, Plan_.Settings.HeldPerFileByte);
      blocks = NamingFile(path, [&] { return std::make_shared<JpegBlocks>(bytes.data(), bytes.size(), path, limits); });
    } else {
      blocks = JpegBlocks::ReadFile(path, ReadLimits(Plan_.Settings.MaxPixels, Plan_.Settings.HeldPerFileByte));
    }
  }
  CutSource source;
  if (stream) {
    source = StreamedBlocks{stream.get()};
  } else if (blocks) {
    source = PictureBlocks{blocks.get()};
  } else if (Shown_ && !Shown_->IsPreview() && Shown_->HoldsFileSamples()) {
    source = HeldPicture{&Shown_->AsBitmap(), jpeg ? &jpeg->Metadata() : nullptr};
  }
  // Otherwise the file is read band by band: a preview holds the picture reduced.
  return RunCut(MakeCutRequest(Plan_, std::move(source), targetFolder), observer);
}

}  // namespace tarvik
