#include "sticking/stick_to_file.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "cutting/run_target.h"
#include "sticking/stick_report.h"
#include "sticking/stick_steps.h"
#include "sticking/streamed_stick.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {

StickResult StickToFile(const CutLogReader& log, const std::string& path, StickFormat format, StickObserver& observer,
                        const StickOptions& options) {
  stick_detail::CheckStickLog(log);
  if (log.NamesInput(path)) throw RunRefused(FormatMessage(OutputIsInputMessage, path));
  const RunTarget target(FolderPart(path), BaseNamePart(path));
  if (target.Leftovers().Removed > 0) observer.LeftoversRemoved(target.Leftovers());
  std::string refusal;
  if (options.Lossless && format == StickFormat::Jpeg) {
    AtomicFileWriter streamed(path);
    if (std::optional<StickResult> blocks =
            stick_detail::StreamBlocksIntoFile(log, streamed, observer, options, refusal)) {
      if (blocks->PartsPasted > 0) streamed.Commit();
      return std::move(*blocks);
    }
  }
  if (options.Lossless && format == StickFormat::Jpeg && refusal.empty()) {
    if (std::optional<StickResult> blocks = stick_detail::StickFromBlocks(log, observer, options, refusal)) {
      if (blocks->PartsPasted > 0) stick_detail::WriteStickResult(*blocks, path, format);
      blocks->Picture = {};
      return std::move(*blocks);
    }
  } else if (options.Lossless) {
    // Blocks are decoded whole into a BMP, as a stick in order saves them.
    StickResult result = RunStick(log, observer,
                                  {.Threads = options.Threads,
                                   .Lossless = true,
                                   .MaxPixels = options.MaxPixels,
                                   .HeldPerFileByte = options.HeldPerFileByte});
    if (result.PartsPasted > 0) stick_detail::WriteStickResult(result, path, format);
    result.Picture = {};
    return result;
  }
  stick_detail::CheckPaintedShare(log, options.Reading());
  AtomicFileWriter file(path);
  StickResult result = stick_detail::StickPixels(log, stick_detail::IntoFile{&file, format}, observer, options);
  result.LosslessAsked = options.Lossless;
  result.LosslessRefusal = refusal;
  // Nothing found: no file.
  if (result.PartsPasted > 0) file.Commit();
  return result;
}

PendingStick::PendingStick(const CutLogReader& log, const std::string& folder, StickObserver& observer, bool lossless,
                           const PictureLimits& limits)
    : Log_(log), OwnPath_(folder + log.View().FileName) {
  const CutLogView& view = log.View();
  OwnFormat_ = StickFormatFor("", view.ItsJpg, view.ItsBmp, LogPartsFormat(log));
  Large_.MaxPixels = limits.MaxPixels;
  Large_.HeldPerFileByte = limits.HeldPerFileByte;
  const bool whole = std::int64_t{view.ImageWidth} * view.ImageHeight <=
                     std::min(limits.MaxPixels, limits.MemoryBytes / 3);
  if (whole) {
    Result_ =
        RunStick(log, observer,
                 {.Lossless = lossless, .MaxPixels = limits.MaxPixels, .HeldPerFileByte = limits.HeldPerFileByte});
    return;
  }
  // Too large to hold: stuck straight into a file in the log's own format under the source's
  // name, put in place once a name is confirmed. A stick from blocks holds them as it always does.
  stick_detail::CheckStickLog(log);
  std::string refusal;
  if (lossless) {
    if (std::optional<StickResult> blocks = stick_detail::StickFromBlocks(log, observer, Large_, refusal)) {
      Result_ = std::move(*blocks);
      return;
    }
  }
  stick_detail::CheckPaintedShare(log, Large_.Reading());
  Written_.emplace(OwnPath_);
  Result_ = stick_detail::StickPixels(log, stick_detail::IntoFile{&*Written_, OwnFormat_}, observer, Large_);
  Result_.LosslessAsked = lossless;
  Result_.LosslessRefusal = refusal;
}

StickTarget PendingStick::TargetFor(const std::string& answer) const {
  StickTarget target{answer, StickFormatFor(answer, Result_.Jpeg, Result_.Bmp, LogPartsFormat(Log_)),
                     StickTarget::Verdict::Ready};
  // A name that says no format gets the log's.
  if (StickFormatOfName(answer) == StickFormat::None) {
    target.Path += StickFormatExtension(target.Format);
    // The dialog asks before replacing a file: it is offered the name that would be written.
    if (FileExists(target.Path)) target.Answer = StickTarget::Verdict::AskAgain;
  }
  if (target.Answer == StickTarget::Verdict::Ready && Log_.NamesInput(target.Path)) {
    target.Answer = StickTarget::Verdict::NamesInput;
  }
  return target;
}

void PendingStick::SaveAs(const StickTarget& target, StickObserver& observer) {
  if (!Written_) {
    SaveStickResult(Result_, target.Path, target.Format, &observer);
  } else if (target.Format == OwnFormat_ && FolderPart(target.Path) == FolderPart(OwnPath_)) {
    const RunTarget lock(FolderPart(target.Path), BaseNamePart(target.Path));
    if (lock.Leftovers().Removed > 0) observer.LeftoversRemoved(lock.Leftovers());
    Written_->Retarget(target.Path);
    Written_->Commit();
  } else {
    // Another format or another folder: the pixels are not held, so they are stuck anew.
    StickToFile(Log_, target.Path, target.Format, observer, Large_);
  }
}

}  // namespace tarvik
