/*
 * Sticks a log straight into a file whose name is known, or makes the stick first and names it
 * later. Streamed bytes reach their final name only at Commit, so a failed stick, or one that
 * pasted nothing, puts no file in place. When blocks are asked for they are tried before pixels,
 * and the reason for falling back travels in the result. A PendingStick is built, asked for a
 * target, then saved; Written_ tells whether its picture lies in a file or in Result_.
 */
#include "sticking/stick_to_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cutting/run_target.h"
#include "sticking/stick_report.h"
#include "sticking/stick_steps.h"
#include "sticking/streamed_stick.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {

StickResult StickToFile(const CutLogReader& log, const std::string& path, StickFormat format, StickObserver& observer,
                        const StickOptions& options) {
  stick_detail::CheckStickLog(log, options.SparseOk);
  if (log.NamesInput(path)) throw RunRefused(FormatMessage(OutputIsInputMessage, path));
  const RunTarget target(FolderPart(path), BaseNamePart(path));
  if (target.Leftovers().Removed > 0) observer.LeftoversRemoved(target.Leftovers());
  std::string refusal;
  if (options.Lossless && format == StickFormat::Jpeg) {
    // Scoped to this block: when the blocks cannot be streamed, this writer is gone uncommitted
    // before another is made for the same path.
    AtomicFileWriter streamed(path);
    if (std::optional<StickResult> blocks =
            stick_detail::StreamBlocksIntoFile(log, streamed, observer, options, refusal)) {
      if (blocks->PartsPasted > 0) streamed.Commit();
      return std::move(*blocks);
    }
  }
  // An empty refusal means that streaming did not suit the parts, a progressive one for example,
  // though their blocks may still be copied when held whole. A filled one is final, and the stick
  // goes on with pixels.
  if (options.Lossless && format == StickFormat::Jpeg && refusal.empty()) {
    if (std::optional<StickResult> blocks = stick_detail::StickFromBlocks(log, observer, options, refusal)) {
      if (blocks->PartsPasted > 0) stick_detail::WriteStickResult(*blocks, path, format);
      blocks->Picture = {};
      return std::move(*blocks);
    }
  } else if (options.Lossless && format != StickFormat::Jpeg) {
    // Blocks are decoded whole into a BMP, as a stick in order saves them.
    StickResult result = RunStick(log, observer,
                                  {.Threads = options.Threads,
                                   .Lossless = true,
                                   .MaxPixels = options.MaxPixels,
                                   .HeldPerFileByte = options.HeldPerFileByte,
                                   .SparseOk = options.SparseOk});
    if (result.PartsPasted > 0) stick_detail::WriteStickResult(result, path, format);
    result.Picture = {};
    return result;
  }
  // Needed only for pixels: a stick from blocks demands parts that cover the whole canvas.
  stick_detail::CheckPaintedShare(log, options.Reading());
  AtomicFileWriter file(path);
  StickResult result = stick_detail::StickPixels(log, stick_detail::IntoFile{&file, format}, observer, options);
  result.LosslessAsked = options.Lossless;
  result.LosslessRefusal = refusal;
  // Nothing found: no file.
  if (result.PartsPasted > 0) file.Commit();
  return result;
}

// The log is kept by reference for TargetFor and SaveAs, so it must outlive this object. The
// folder is joined to the name as it stands and has to bring its own separator.
PendingStick::PendingStick(const CutLogReader& log, const std::string& folder, StickObserver& observer, bool lossless,
                           const PictureLimits& limits, bool sparseOk)
    : Log_(log), OwnPath_(folder + log.View().FileName) {
  const CutLogView& view = log.View();
  OwnFormat_ = StickFormatFor("", view.ItsJpg, view.ItsBmp, LogPartsFormat(log));
  // Kept for SaveAs, which may have to stick again. Lossless stays unset here, so that second
  // stick is one of pixels.
  Large_.MaxPixels = limits.MaxPixels;
  Large_.HeldPerFileByte = limits.HeldPerFileByte;
  Large_.SparseOk = sparseOk;
  // A pixel is reckoned at 3 bytes: with 300,000,000 bytes of memory a 10000x10000 canvas is just
  // held, if MaxPixels is no lower. The product is taken in 64 bits, as two int sides may
  // overflow.
  const bool whole = std::int64_t{view.ImageWidth} * view.ImageHeight <=
                     std::min(limits.MaxPixels, limits.MemoryBytes / 3);
  if (whole) {
    Result_ = RunStick(log, observer,
                       {.Lossless = lossless,
                        .MaxPixels = limits.MaxPixels,
                        .HeldPerFileByte = limits.HeldPerFileByte,
                        .SparseOk = sparseOk});
    return;
  }
  // Too large to hold: stuck straight into a file in the log's own format under the source's
  // name, put in place once a name is confirmed. A stick from blocks holds them as it always does.
  stick_detail::CheckStickLog(log, sparseOk);
  std::string refusal;
  if (lossless) {
    // Blocks stay in Result_ and Written_ stays empty, so SaveAs treats this like a canvas held in
    // memory.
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
  } else if (target.Format == OwnFormat_) {
    // Another folder: the finished file goes there, moved when both lie on one file system and
    // copied otherwise; the stick is not made again.
    const RunTarget lock(FolderPart(target.Path), BaseNamePart(target.Path));
    if (lock.Leftovers().Removed > 0) observer.LeftoversRemoved(lock.Leftovers());
    // Asked while Written_ still has the finished file: if this throws, nothing has been moved and
    // another target can be tried.
    CheckReplaceable(target.Path);
    const std::string staged = FolderPart(OwnPath_) + TemporaryNamePrefix(NamePart(OwnPath_)) + RandomTail();
    Written_->Retarget(staged);
    Written_->Commit();
    Written_.reset();
    if (std::rename(staged.c_str(), target.Path.c_str()) != 0) {
      // Saved at once, since removing the staged file may change errno.
      const int error = errno;
      if (error != EXDEV) {
        std::remove(staged.c_str());
        throw Error(FormatMessage("Cannot create file %s", target.Path), std::strerror(error));
      }
      CopyInto(staged, target.Path);
    }
  } else {
    // Another format: the pixels are not held, so they are stuck anew.
    StickToFile(Log_, target.Path, target.Format, observer, Large_);
  }
}

void PendingStick::CopyInto(const std::string& staged, const std::string& path) {
  // Declared before the reader and the writer, so it is destroyed last and removes the staged file
  // after a full copy and after a throw alike.
  struct Unlink {
    const std::string& Path;
    ~Unlink() { std::remove(Path.c_str()); }
  } unlink{staged};
  ReadableFile from(staged);
  AtomicFileWriter to(path);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    // A read may return less than asked, so just the bytes got are written: 2.5 MiB may come as 1,
    // 1 and 0.5 MiB, then 0 ends the loop.
    const ssize_t got = ::read(from.Fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(FormatMessage("Cannot open file %s", staged), std::strerror(errno));
    if (got == 0) break;
    to.Write(buffer.data(), static_cast<std::size_t>(got));
  }
  to.Commit();
}

}  // namespace tarvik
