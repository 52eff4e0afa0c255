#pragma once

#include <cstdint>
#include <string>

#include "cutting/cut_log.h"
#include "imaging/bitmap.h"
#include "sticking/stick_engine.h"

namespace tarvik {

class AtomicFileWriter;

struct StickOptions {
  int Threads = 0;  // part decoders working at once; 0 means one per core
  // Stick from the parts' blocks where the log allows it, as RunStick does.
  bool Lossless = false;
  // The cap on what must still be held whole: a progressive part's coefficients, an RLE bitmap
  // part, and a progressive JPEG result's coefficients.
  std::int64_t MaxPixels = tarvik::MaxPixels;
  // Canvas rows laid at a time; 0 for the default. Tests make it small so bands are crossed.
  int BandRows = 0;
};

// Sticks straight into a file whose name is known before the stick, JPEG or BMP: the bytes
// RunStick followed by SaveStickResult give, but neither the canvas nor a whole part is held.
// The canvas is written band by band from the top (a BMP's rows at their places in the file);
// the parts over a band are decoded row by row on several threads as the band reaches them,
// later ones over earlier ones as in a stick in order. Parts and sections are reported in
// order as their rows are laid; the result's Canvas stays empty. A part that cannot be read
// stops it with the error a stick in order would give, and the file is dropped then, as it is
// when no part was found. A stick from blocks (Lossless, and the log allows it) holds them
// whole, as RunStick does, and so does one into BMP asked to be lossless.
// Refuses (RunRefused) a canvas its parts cannot cover, a path that names the log or one of its
// parts (OutputIsInputMessage), and a target another run holds, before writing anything; holds
// the target (the path's folder and base name) for its whole length.
StickResult StickToFile(const CutLogReader& log, const std::string& path, StickFormat format,
                        StickObserver& observer, const StickOptions& options = {});
// The stick of pixels alone into a file being written, left uncommitted, for a caller that
// names the file only afterwards (it takes no target and ignores Lossless). A log with neither
// format flag has no part read; with StickFormat::None nothing is written then.
StickResult StickToFile(const CutLogReader& log, AtomicFileWriter& file, StickFormat format, StickObserver& observer,
                        const StickOptions& options = {});

}  // namespace tarvik
