#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cutting/cut_log.h"
#include "imaging/bitmap.h"
#include "imaging/picture.h"
#include "sticking/stick_engine.h"
#include "util/files.h"

namespace tarvik {

// Sticks straight into a file whose name is known before the stick, JPEG or BMP: the bytes
// RunStick followed by SaveStickResult give, but the canvas is never held.
// The canvas is written band by band from the top (a BMP's rows at their places in the file);
// the parts over a band are decoded row by row on several threads as the band reaches them,
// later ones over earlier ones as in a stick in order. Parts and sections are reported in
// order as their rows are laid; the result's Canvas stays empty. A part that cannot be read
// stops it with the error a stick in order would give, and the file is dropped then, as it is
// when no part was found. A stick from blocks (Lossless, and the log allows it) holds them
// whole, as RunStick does, and so does one into BMP asked to be lossless.
// Refuses (RunRefused) a log RunStick refuses (CheckStickCanvas), a path that names the log or one of its
// parts (OutputIsInputMessage), and a target another run holds, before writing anything; holds
// the target (the path's folder and base name) for its whole length.
StickResult StickToFile(const CutLogReader& log, const std::string& path, StickFormat format, StickObserver& observer,
                        const StickOptions& options = {});
// Where a stick made before its name was known goes, once the save dialog has answered.
struct StickTarget {
  enum class Verdict {
    Ready,       // write it
    AskAgain,    // a name without a format took the log's extension and names a file: ask again with it
    NamesInput,  // the log or one of its parts (OutputIsInputMessage): ask again
  };
  std::string Path;
  StickFormat Format = StickFormat::None;
  Verdict Answer = Verdict::Ready;
};

// A stick made before its file is named, as the window asks for the name only afterwards. The
// canvas is held when it fits the limits (its pixels, or the parts' blocks without loss);
// otherwise it is written straight into a file in the log's own format under the source's name
// in `folder`, left under its temporary name until SaveAs. Refuses as RunStick does; sparseOk
// as StickOptions::SparseOk, once the user has allowed the canvas.
class PendingStick {
 public:
  PendingStick(const CutLogReader& log, const std::string& folder, StickObserver& observer, bool lossless,
               const PictureLimits& limits, bool sparseOk = false);

  const StickResult& Result() const { return Result_; }
  // The format a name that says none is given: the parts', else the log's.
  StickFormat OwnFormat() const { return OwnFormat_; }
  // What the answer of the save dialog makes of the result: the path (the log's extension added
  // to a name that says no format) and its format (the name's, else the log's).
  StickTarget TargetFor(const std::string& answer) const;
  // Writes the result under a Ready target, holding it meanwhile: saves what is held, puts the
  // written file in place (moved or copied into another folder), or, for another format than
  // the written one, sticks anew.
  void SaveAs(const StickTarget& target, StickObserver& observer);

 private:
  // The finished file copied into place from where it was staged, and the staged one removed.
  static void CopyInto(const std::string& staged, const std::string& path);

  const CutLogReader& Log_;
  std::string OwnPath_;
  StickFormat OwnFormat_ = StickFormat::None;
  StickOptions Large_;
  std::optional<AtomicFileWriter> Written_;
  StickResult Result_;
};

}  // namespace tarvik
