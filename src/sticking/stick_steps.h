#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cutting/cut_log.h"
#include "sticking/stick_engine.h"

// Steps of the stick engine shared by its entry points; not for front ends.
namespace tarvik::stick_detail {

// The stick without loss: a log of JPEG parts all coded alike (sampling, quantisation tables,
// colour space, orientation), of their logged sizes, placed on iMCU bounds and covering the
// whole canvas is stuck from the parts' DCT blocks, held whole (at most MaxPixels of them, or
// options.MaxPixels when lower, and within options.Reading().HeldBytes of the parts' files
// together) as the blocks of a part are. None when the log's parts do not allow it, `refusal`
// then saying why. It sits beside the streamed stick of pixels: blocks are copied, not laid row
// by row.
std::optional<StickResult> StickFromBlocks(const CutLogReader& log, StickObserver& observer,
                                           const StickOptions& options, std::string& refusal);

// The stick without loss of StickFromBlocks written into `file` (left uncommitted) a band of
// rows at a time, each part's blocks streamed from its file as the canvas reaches it, so no
// canvas is held and no pixel cap applies: any canvas a JPEG can be. None with an empty `refusal`
// when a part is progressive, or when more parts than its threads allow, or rings beyond the
// memory the parts' files allow, would be read at once (their blocks are held: StickFromBlocks);
// with a refusal when the log's parts do not allow it.
std::optional<StickResult> StreamBlocksIntoFile(const CutLogReader& log, AtomicFileWriter& file,
                                                StickObserver& observer, const StickOptions& options,
                                                std::string& refusal);

// CutLogReader::CheckPartNames and CheckCanvas, a sparse canvas unless sparseOk
// (FindSparseCanvas), then a log that names one part file in more than one section is refused
// (RunRefused, "Некорректные данные. Исправьте ..."), under one name or two: symbolic links to a
// sibling, hard links, and the Windows-1251 and UTF-8 readings of one name all lead to one file,
// and parts are told apart by device and inode once opened. Every mention would be read again,
// so a log of a few megabytes naming one large part would buy hours. A cut never logs a file
// twice.
void CheckStickLog(const CutLogReader& log, bool sparseOk);

// CheckStickCanvas for a caller that has checked the log (CheckStickLog) already.
void CheckPaintedShare(const CutLogReader& log, const ReadLimits& limits);

// SaveStickResult for a caller that holds the target already.
void WriteStickResult(const StickResult& result, const std::string& path, StickFormat format);

}  // namespace tarvik::stick_detail
