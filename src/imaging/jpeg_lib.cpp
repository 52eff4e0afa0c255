/*
 * Adapts libjpeg's C interface to C++: its error, source and destination callbacks sit at the top,
 * and the decompressor and compressor below run their libjpeg calls through Step. A fatal error
 * leaves libjpeg by longjmp to the error manager's Jump, with its code left in msg_code for Fail
 * to turn into an exception. While decoding, warnings also pass through the error manager, which
 * judges from them whether the data ended early and at which row. Separately, a scan counter walks
 * a file's markers without decoding, so that CheckData can refuse files with too many scans or too
 * little data. A decoder reads its header before its rows or metadata are asked for; an encoder
 * needs its destination set before it starts.
 */
#include "imaging/jpeg_lib.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/exif.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::jpeglib {
namespace {

// libjpeg requires that this never returns. The cast relies on Pub, which err points to, lying at
// the start of ErrorManager. The jump runs no destructors, so a callback that raises an error must
// hold no object that needs one.
void OnFatalError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->Jump, 1); }

// libjpeg's default prints to stderr; here texts are fetched through format_message instead.
void OnOutputMessage(j_common_ptr) {}

// Negative levels are warnings and the others are trace messages, which are ignored. Beyond
// counting, a decoder's warning is used to judge whether its data has ended: the first end found
// fixes DataEndRow, and later warnings are only counted.
void OnEmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto& manager = *reinterpret_cast<ErrorManager*>(info->err);
  // Counted as libjpeg's own handler counts them.
  if (info->err->num_warnings++ == 0) (*info->err->format_message)(info, manager.FirstWarning);
  if (!info->is_decompressor || manager.DataEnded) return;
  const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
  bool ended = false;
  bool skip = false;
  bool noted = false;
  // True while the iMCU row being read is not the last. A picture 1080 high with 16-pixel iMCUs
  // has 68 such rows, so it holds for input rows 0 to 66. The total is 0 until the header has been
  // worked out.
  const bool beforeLastRow = decoder->total_iMCU_rows > 0 && decoder->input_iMCU_row + 1 < decoder->total_iMCU_rows;
  // The file's end met in the last row may mean just an absent end marker, so it does not count as
  // an end yet. SawFileEnd remembers it, and a later shortage of bits then does count.
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    manager.SawFileEnd = true;
    ended = beforeLastRow;
  } else if (info->err->msg_code == JWRN_HIT_MARKER || info->err->msg_code == JWRN_MUST_RESYNC) {
    // Short of bits at the end of the image (or of the file, where libjpeg puts one), or a
    // marker met where a restart was due: libjpeg leaves one from SOF0 up unread, and warns of
    // no shortage after it when it was short in that interval already. In a file of one scan
    // any other marker ends the data too: libjpeg would make every row after it of no data, as
    // many as the header claims. Met in the last row, it ends the data only when asked;
    // otherwise libjpeg goes on to judge the marker when it finishes. Only a file that sets a
    // restart interval gets past a marker, at the next restart: a restart marker, or one below
    // SOF0, which is dropped there.
    const int marker = decoder->unread_marker;
    const bool leftUnread = info->err->msg_code == JWRN_HIT_MARKER || marker >= 0xC0;  // SOF0
    const bool passed = decoder->restart_interval > 0 &&
                        ((marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7) || marker < 0xC0);
    const bool oneScan = !decoder->progressive_mode && decoder->comps_in_scan == decoder->num_components;
    const bool other = leftUnread && oneScan && !passed && marker != JPEG_EOI;
    const bool atAnyMarker = manager.FailOn == JpegFailOn::TruncatedOrMarker;
    // A shortage after the file's end or at an EOI marker is an end in a file of several scans
    // too; other markers count only under the one-scan rule above.
    ended = manager.SawFileEnd || marker == JPEG_EOI || other;
    skip = !manager.SawFileEnd && other && !atAnyMarker && beforeLastRow;
    // In the last row the end is noted but libjpeg goes on: the picture is whole enough to
    // show, yet a cut of it refuses it as the streamed cut does.
    noted = !manager.SawFileEnd && other && !atAnyMarker && !beforeLastRow;
  }
  if (!ended) return;
  manager.DataEnded = true;
  // Rows above the current iMCU row were fed with data: input row 5 with a largest vertical factor
  // of 2 gives 5 * 2 * 8 = 80. The cap keeps a partly filled last iMCU row from giving a number
  // beyond the picture.
  const std::int64_t row = static_cast<std::int64_t>(decoder->input_iMCU_row) *
                           std::max(decoder->max_v_samp_factor, 1) * DCTSIZE;
  manager.DataEndRow = static_cast<int>(std::min<std::int64_t>(row, decoder->image_height));
  // Skipping takes precedence over FailOn: the end is recorded without a jump, so libjpeg returns
  // normally and the remaining rows can be passed over by SkipRowsToEnd.
  if (skip) {
    manager.SkipToEnd = true;
  } else if (!noted && manager.FailOn != JpegFailOn::Never) {
    // Stopped tells Fail that this jump came from an end of data and not from a fatal error. The
    // code is overwritten so that a marker met too early is reported as a premature end as well.
    manager.Stopped = true;
    info->err->msg_code = JWRN_JPEG_EOF;
    std::longjmp(manager.Jump, 1);
  }
}

// A bad_alloc must not unwind through libjpeg's C frames, so it becomes a false result, which the
// callers turn into libjpeg's own error.
bool Grow(VectorDestination& dest, std::size_t size) {
  try {
    dest.Out->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Starts with a quarter of a byte per pixel and at least 64 KB: 4000x3000 gives 3,000,000 bytes.
// The vector's size stands for capacity until OnTermDestination trims it.
void OnInitDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t guess =
      std::max<std::size_t>(std::size_t{1} << 16, static_cast<std::size_t>(info->image_width) * info->image_height / 4);
  if (!Grow(dest, guess)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  dest.Pub.next_output_byte = dest.Out->data();
  dest.Pub.free_in_buffer = dest.Out->size();
}

// libjpeg calls this with the whole buffer to be taken as full, whatever free_in_buffer says.
// Doubling keeps the number of copies low, and the write pointer is worked out afresh because
// resize may move the bytes.
boolean OnEmptyOutputBuffer(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t used = dest.Out->size();
  if (!Grow(dest, used * 2)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  dest.Pub.next_output_byte = dest.Out->data() + used;
  dest.Pub.free_in_buffer = dest.Out->size() - used;
  return TRUE;
}

// Cuts the unused tail: a buffer of 65536 bytes with 60000 free ends as 5536 bytes of JPEG.
void OnTermDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<VectorDestination*>(info->dest);
  dest.Out->resize(dest.Out->size() - dest.Pub.free_in_buffer);
}

// An exception from the writer is kept in Failure, since it may not cross libjpeg's C frames, and
// Compressor::Fail rethrows it. ERREXIT stands after the catch block because jumping out of a
// handler would leave the exception unfinished.
void FlushDestination(j_compress_ptr info, std::size_t count) {
  auto& dest = *reinterpret_cast<FileDestination*>(info->dest);
  try {
    dest.Out->Write(dest.Buffer.get(), count);
  } catch (...) {
    dest.Failure = std::current_exception();
  }
  if (dest.Failure) ERREXIT(info, JERR_FILE_WRITE);
  dest.Pub.next_output_byte = dest.Buffer.get();
  dest.Pub.free_in_buffer = dest.Size;
}

void OnInitFileDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<FileDestination*>(info->dest);
  dest.Pub.next_output_byte = dest.Buffer.get();
  dest.Pub.free_in_buffer = dest.Size;
}

// Writes the full Size and not Size less free_in_buffer, as libjpeg does not keep that count up to
// date when it calls this.
boolean OnEmptyFileBuffer(j_compress_ptr info) {
  FlushDestination(info, reinterpret_cast<FileDestination*>(info->dest)->Size);
  return TRUE;
}

// Writes the partly filled last buffer; the writer is still uncommitted afterwards.
void OnTermFileDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<FileDestination*>(info->dest);
  FlushDestination(info, dest.Size - dest.Pub.free_in_buffer);
}

// StartOfFile separates an empty file, a fatal error, from one whose data stops later, a warning.
void OnInitSource(j_decompress_ptr info) { reinterpret_cast<FileSource*>(info->src)->StartOfFile = true; }

// Never suspends: it gives at least two bytes or raises an error. With Positional set, pread at
// Offset leaves the descriptor's own position alone; otherwise plain read follows that position.
boolean OnFillInputBuffer(j_decompress_ptr info) {
  auto& src = *reinterpret_cast<FileSource*>(info->src);
  ssize_t count = 0;
  do {
    count = src.Positional ? ::pread(src.Fd, src.Buffer.get(), FileSource::BufferSize, src.Offset)
                           : ::read(src.Fd, src.Buffer.get(), FileSource::BufferSize);
  } while (count < 0 && errno == EINTR);
  if (count < 0) ERREXIT(info, JERR_FILE_READ);
  src.Offset += count;
  if (count == 0) {
    if (src.StartOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
    // The warning goes first so that OnEmitMessage has noted the file's end, or jumped out, before
    // the decoder meets the EOI marker made up here. That marker stops libjpeg from asking for
    // more data endlessly.
    WARNMS(info, JWRN_JPEG_EOF);
    src.Buffer[0] = 0xFF;
    src.Buffer[1] = JPEG_EOI;
    count = 2;
  }
  src.Pub.next_input_byte = src.Buffer.get();
  src.Pub.bytes_in_buffer = static_cast<std::size_t>(count);
  src.StartOfFile = false;
  return TRUE;
}

// Reads through the skipped bytes instead of seeking, so it works for both kinds of descriptor.
// Past the file's end each refill still gives two bytes, so the loop ends. Counts of zero or less
// must return early, because the cast would make a negative one huge.
void OnSkipInputData(j_decompress_ptr info, long count) {
  auto& src = *reinterpret_cast<FileSource*>(info->src);
  if (count <= 0) return;
  while (static_cast<std::size_t>(count) > src.Pub.bytes_in_buffer) {
    count -= static_cast<long>(src.Pub.bytes_in_buffer);
    OnFillInputBuffer(info);
  }
  src.Pub.next_input_byte += count;
  src.Pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void OnTermSource(j_decompress_ptr) {}

// jpeg_read_icc_profile hands over a buffer from malloc.
struct MallocFree {
  void operator()(JOCTET* p) const { std::free(p); }
};

}  // namespace

// A positional source starts at the file's first byte wherever the descriptor stands; the other
// kind starts at the descriptor's current position.
void FileSource::Attach(int fd, bool positional) {
  Fd = fd;
  Positional = positional;
  Offset = 0;
  Pub.init_source = OnInitSource;
  Pub.fill_input_buffer = OnFillInputBuffer;
  Pub.skip_input_data = OnSkipInputData;
  Pub.resync_to_restart = jpeg_resync_to_restart;
  Pub.term_source = OnTermSource;
}

// Uses pread, so the descriptor's position is unchanged for a decoder that reads it afterwards. It
// stops when the counter has seen enough, at the file's end or on a read error; an error is not
// raised, and the counter keeps what it has.
void CountFileScans(int fd, ScanCounter& counter) {
  std::vector<std::uint8_t> buffer(std::size_t{64} << 10);
  off_t offset = 0;
  for (;;) {
    const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || !counter.Feed(buffer.data(), static_cast<std::size_t>(count))) return;
    offset += count;
  }
}

// Must run before the libjpeg object is created, since creation can already raise an error.
// jpeg_std_error fills in the defaults first, so the three handlers set after it replace its own.
jpeg_error_mgr* InstallErrorManager(ErrorManager& manager) {
  jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = OnFatalError;
  manager.Pub.output_message = OnOutputMessage;
  manager.Pub.emit_message = OnEmitMessage;
  return &manager.Pub;
}

// Overwrites the current msg_code; a message with parameters takes whatever values the last error
// or warning left.
std::string LibjpegText(j_common_ptr info, int code) {
  char text[JMSG_LENGTH_MAX] = {};
  info->err->msg_code = code;
  (*info->err->format_message)(info, text);
  return text;
}

std::string JpegErrorText(int code) { return FormatMessage("JPEG error #%d", std::to_string(code)); }

void ThrowJpegError(j_common_ptr info, int code) { throw Error(JpegErrorText(code), LibjpegText(info, code)); }

// jpeg_mem_src keeps the pointer and copies nothing, so data must outlive the decoder.
Decompressor::Decompressor(const std::uint8_t* data, std::size_t size, std::string name) : Name_(std::move(name)) {
  Info_.err = InstallErrorManager(Errors_);
  Step([&] {
    jpeg_create_decompress(&Info_);
    jpeg_mem_src(&Info_, data, static_cast<unsigned long>(size));
  });
}

// The source is attached after creation because jpeg_create_decompress clears the structure apart
// from its error manager and client data. It is borrowed and must outlive the decoder.
Decompressor::Decompressor(jpeg_source_mgr& source, std::string name) : Name_(std::move(name)) {
  Info_.err = InstallErrorManager(Errors_);
  Step([&] { jpeg_create_decompress(&Info_); });
  Info_.src = &source;
}

// Markers are kept only if asked for before the header is read. The 0xFFFF limit keeps each APP1
// and APP2 whole, for ReadMetadata to find in marker_list.
void Decompressor::ReadHeader() {
  Step([&] {
    jpeg_save_markers(&Info_, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&Info_, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&Info_, TRUE);
  });
}

bool Decompressor::HasMultipleScans() {
  return Step([&] { return jpeg_has_multiple_scans(&Info_) != FALSE; });
}

void Decompressor::Start() {
  Step([&] { jpeg_start_decompress(&Info_); });
}

// May give fewer rows than asked for, so a caller wanting count rows has to loop.
JDIMENSION Decompressor::ReadRows(JSAMPARRAY rows, JDIMENSION count) {
  return Step([&] { return jpeg_read_scanlines(&Info_, rows, count); });
}

// libjpeg refuses to finish before the last row has been read, and reads on to the end marker
// here.
void Decompressor::Finish() {
  Step([&] { jpeg_finish_decompress(&Info_); });
}

void Decompressor::SkipRowsToEnd() {
  // The entropy decoder, out of data, passes each MCU at once: no time for rows of nothing.
  // The last row is read, not skipped: a skip to the bottom takes the file's end as reached,
  // and the finish would not judge the marker.
  if (Info_.output_scanline + 1 < Info_.output_height) {
    // With 1000 rows and 400 already read, this skips 599 and leaves row 999 to be read below.
    Step([&] { jpeg_skip_scanlines(&Info_, Info_.output_height - Info_.output_scanline - 1); });
  }
  if (Info_.output_scanline < Info_.output_height) {
    std::vector<JSAMPLE> last(static_cast<std::size_t>(Info_.output_width) *
                              static_cast<std::size_t>(std::max(Info_.output_components, 1)));
    JSAMPROW row = last.data();
    // The row goes into a scratch buffer and is dropped. Getting none is treated as an error,
    // since finishing would then come too early.
    if (ReadRows(&row, 1) == 0) Fail(JERR_INPUT_EOF);
  }
  Finish();
}

// Builds the error without throwing it, so it can be kept beside a partial picture as well as
// raised.
Error Decompressor::DataEndFailure() {
  std::string detail = Name_.empty() ? std::string() : Name_ + ": ";
  detail += LibjpegText(reinterpret_cast<j_common_ptr>(&Info_), JWRN_JPEG_EOF) + ", the data ends at row " +
            std::to_string(Errors_.DataEndRow);
  return Error(JpegErrorText(JWRN_JPEG_EOF), detail);
}

// libjpeg's arithmetic decoder gives no warning when it meets a marker; it goes on with zero
// bytes. This therefore looks at the unread marker itself, under the same one-scan,
// before-the-last-row rule as OnEmitMessage. EOI is accepted because arithmetic coding may drop
// trailing zero bytes, and restart markers belong to the data.
void Decompressor::CheckArithmeticEnd() {
  if (!Info_.arith_code || Errors_.DataEnded || Info_.progressive_mode) return;
  const int marker = Info_.unread_marker;
  if (marker == 0 || marker == JPEG_EOI || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7)) return;
  if (Info_.comps_in_scan != Info_.num_components || Info_.input_iMCU_row + 1 >= Info_.total_iMCU_rows) return;
  Errors_.DataEnded = true;
  const std::int64_t row = static_cast<std::int64_t>(Info_.input_iMCU_row) * std::max(Info_.max_v_samp_factor, 1) *
                           DCTSIZE;
  Errors_.DataEndRow = static_cast<int>(std::min<std::int64_t>(row, Info_.image_height));
  const Error failure = DataEndFailure();
  throw DataEndedError(failure.what(), failure.Detail());
}

// For shortages found by counting bytes, where no row is known; hence a plain Error and not a
// DataEndedError.
void Decompressor::FailShortData(const std::string& what) {
  std::string detail = Name_.empty() ? std::string() : Name_ + ": ";
  detail += LibjpegText(reinterpret_cast<j_common_ptr>(&Info_), JWRN_JPEG_EOF) + ", " + what;
  throw Error(JpegErrorText(JWRN_JPEG_EOF), detail);
}

void Decompressor::CheckHeldCoefficients(std::int64_t fileBytes, const ReadLimits& limits) {
  CheckHeldBytes(HeldCoefficientBytes(), fileBytes, limits,
                 (Name_.empty() ? std::string() : Name_ + ": ") + "its DCT coefficients");
}

std::int64_t Decompressor::HeldCoefficientBytes() const {
  // libjpeg pads each component's arrays to whole MCUs, 64 coefficients of 2 bytes a block.
  std::int64_t bytes = 0;
  for (int c = 0; c < Info_.num_components; ++c) {
    const jpeg_component_info& component = Info_.comp_info[c];
    // A 1920x1080 picture with 2x2 luma sampling has 240x135 luma blocks, padded to 240x136, and
    // two chroma components of 120x68. At 128 bytes a block that makes 6,266,880 bytes.
    const auto roundUp = [](std::int64_t n, int m) { return m > 1 ? (n + m - 1) / m * m : n; };
    bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
             roundUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 *
             static_cast<std::int64_t>(sizeof(JCOEF));
  }
  return bytes;
}

void Decompressor::FailTooLarge(std::int64_t maxPixels) {
  // libjpeg's own text for the code speaks of a largest side, which is not the limit here.
  std::string detail = Name_.empty() ? std::string() : Name_ + ": ";
  detail += std::to_string(Info_.image_width) + "x" + std::to_string(Info_.image_height) + " pixels, more than the " +
            std::to_string(maxPixels) + " allowed";
  throw Error(JpegErrorText(JERR_IMAGE_TOO_BIG), detail);
}

// Gives an early end its own exception type, so callers can tell it from a fatal error, whose code
// error_exit left in msg_code.
void Decompressor::Fail() {
  if (Errors_.Stopped) {
    const Error failure = DataEndFailure();
    throw DataEndedError(failure.what(), failure.Detail());
  }
  Fail(Info_.err->msg_code);
}

void Decompressor::Fail(int code) {
  Info_.err->msg_code = code;
  ThrowJpegError(reinterpret_cast<j_common_ptr>(&Info_), code);
}

// Works from the markers saved by ReadHeader, so that must come first. Without an EXIF block the
// orientation stays 1.
JpegMetadata Decompressor::ReadMetadata() {
  JpegMetadata metadata;
  for (jpeg_saved_marker_ptr marker = Info_.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && IsExifBlock(marker->data, marker->data_length)) {
      metadata.Exif.assign(marker->data, marker->data + marker->data_length);
      metadata.Orientation = ExifOrientation(marker->data, marker->data_length);
      break;
    }
  }
  // A profile beyond any real one is not joined, so it is neither held nor passed on.
  constexpr std::size_t IccChunkHeader = 14;  // "ICC_PROFILE\0", chunk number, chunk count
  // Sums the payloads before joining them. A full chunk carries 65533 - 14 = 65519 bytes, so 64 of
  // them (4,193,216) stay within the 4 MB limit and 65 exceed it. The comparison of 12 bytes
  // includes the signature's closing zero.
  std::size_t iccBytes = 0;
  for (jpeg_saved_marker_ptr marker = Info_.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 2 && marker->data_length >= IccChunkHeader &&
        std::memcmp(marker->data, "ICC_PROFILE", 12) == 0) {
      iccBytes += marker->data_length - IccChunkHeader;
    }
  }
  if (iccBytes > MaxIccProfileBytes) {
    metadata.DroppedIccBytes = iccBytes;
    return metadata;
  }
  // A profile with a chunk missing or repeated is dropped (libjpeg warns and gives none).
  JOCTET* icc = nullptr;
  unsigned int length = 0;
  if (Step([&] { return jpeg_read_icc_profile(&Info_, &icc, &length); })) {
    // Takes ownership before the copy, so the malloc buffer is freed even if assign throws.
    const std::unique_ptr<JOCTET, MallocFree> owned(icc);
    metadata.Icc.assign(icc, icc + length);
  }
  return metadata;
}

// Called at a marker that closes a scan. A scan cut off by the file's end never gets here, so it
// is not counted as empty.
void ScanCounter::EndScan() {
  if (InScan_ && ScanData_ == 0) ++EmptyScans_;
  InScan_ = false;
}

void ScanCounter::AddData(std::size_t bytes) {
  if (!InScan_) return;  // bytes between header segments, which libjpeg skips
  DataBytes_ += bytes;
  ScanData_ += bytes;
  // Reaching Enough_ ends the walk early, so a large file need not be read through; the scan
  // counts then cover only the part walked.
  if (DataBytes_ >= Enough_) State_ = State::Done;
}

// A state machine that may be fed pieces cut anywhere, even inside a marker or its length, because
// State_, Marker_ and Skip_ persist between calls. For FF DA 00 0C it counts a scan, skips 12 - 2
// = 10 header bytes and then counts coded data. Returns false once no more input is needed.
bool ScanCounter::Feed(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  while (p < end && State_ != State::Done) {
    switch (State_) {
      case State::Seek: {
        const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
        if (!ff) {
          AddData(static_cast<std::size_t>(end - p));
          return State_ != State::Done;
        }
        // Counts the bytes before the FF but not the FF itself, which is data only if a zero
        // follows it.
        AddData(static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p));
        p = static_cast<const std::uint8_t*>(ff) + 1;
        // AddData may just have set Done, which must not be overwritten.
        if (State_ != State::Done) State_ = State::Code;
        break;
      }
      case State::Code: {
        const std::uint8_t code = *p++;
        // Repeated FF bytes are padding before a marker code, so the state stays at Code.
        if (code == 0xFF) break;
        // Set before AddData below, so that a Done set there survives.
        State_ = State::Seek;
        if (code == 0x00) {
          AddData(1);  // a stuffed FF of the data
        } else if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
          // A restart marker, SOI or TEM: no segment, and no data.
        } else if (code == 0xD9) {
          EndScan();
          State_ = State::Done;
        } else {
          // Any segment marker ends the running scan, including tables placed between two scans.
          EndScan();
          Marker_ = code;
          State_ = State::LengthHigh;
        }
        break;
      }
      case State::LengthHigh:
        Skip_ = std::size_t{*p++} << 8;
        State_ = State::LengthLow;
        break;
      case State::LengthLow: {
        Skip_ |= *p++;
        // The length counts its own two bytes, so less than 2 is malformed. The 501st scan stops
        // the walk with Scans_ at 501, which CheckData recognises as too many.
        if (Skip_ < 2 || (Marker_ == 0xDA && ++Scans_ > MaxJpegScans)) {
          State_ = State::Done;
          break;
        }
        Skip_ -= 2;
        State_ = State::Skip;
        break;
      }
      case State::Skip: {
        const std::size_t step = std::min(Skip_, static_cast<std::size_t>(end - p));
        p += step;
        Skip_ -= step;
        break;
      }
      case State::Done: break;
    }
    // Tested after every step, so a segment of length 2, which has no body, goes straight on to
    // Seek. Coded data begins only after the scan header has been passed.
    if (State_ == State::Skip && Skip_ == 0) {
      State_ = State::Seek;
      if (Marker_ == 0xDA) {
        InScan_ = true;
        ScanData_ = 0;
      }
    }
  }
  return State_ != State::Done;
}

// The fewest bytes that can code the picture, at one bit a block: 1920x1080 with 2x2 luma sampling
// has 32,400 + 2 * 8,160 = 48,720 blocks, so 6,090 bytes. Arithmetic coding can put many blocks
// into a single bit, so there only an absence of data is refused.
std::size_t LeastDataBytes(const jpeg_decompress_struct& info) {
  if (info.arith_code) return 1;
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
  }
  return static_cast<std::size_t>(std::max<std::uint64_t>((blocks + 7) / 8, 1));
}

// Needs the header read and the counter fed. The scan limit is tested first, because the walk
// stops there and the byte count would cover only part of the file.
void CheckData(Decompressor& decoder, const ScanCounter& counter) {
  if (counter.Scans() > MaxJpegScans) {
    throw Error(JpegErrorText(JERR_NOTIMPL),
                "progressive JPEG with more than " + std::to_string(MaxJpegScans) + " scans");
  }
  const std::size_t least = LeastDataBytes(decoder.Info());
  if (counter.DataBytes() < least) {
    decoder.FailShortData(std::to_string(counter.DataBytes()) + " bytes of data where the blocks need at least " +
                          std::to_string(least));
  }
  // Only a file read to its end has every scan counted.
  if (decoder.HasMultipleScans() && counter.EmptyScans() > 0) {
    decoder.FailShortData(std::to_string(counter.EmptyScans()) + " of " + std::to_string(counter.Scans()) +
                          " scans hold no data");
  }
}

// The whole file is fed in one piece, so Feed's result, whether it wants more, is of no use here.
void ReadCheckedHeader(Decompressor& decoder, const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  ReadCheckedHeader(
      decoder, [data, size](ScanCounter& counter) { counter.Feed(data, size); }, maxPixels);
}

// The ranges differ by one: -1024 passes as a DC value (index 0) but fails as an AC value.
// Component is counted from 0 and printed from 1, while the block row and column are printed as
// counted from 0.
void CheckCodableBlocks(const JBLOCK* blocks, int count, const std::string& name, int component, int row) {
  const auto outside = [](const JCOEF* block, int k) {
    return k == 0 ? block[0] < -1024 || block[0] > 1023 : block[k] < -1023 || block[k] > 1023;
  };
  for (int x = 0; x < count; ++x) {
    const JCOEF* block = blocks[x];
    // One pass of bit tests the compiler can vectorise; the rare hit is looked at after.
    int any = (block[0] < -1024 || block[0] > 1023) ? 1 : 0;
    for (int k = 1; k < DCTSIZE2; ++k) any |= (block[k] < -1023 || block[k] > 1023) ? 1 : 0;
    // With 1024 at index 5, any is 1 and the search below stops at 5, naming an AC coefficient.
    // The search needs no further bound, since a hit is known to exist.
    if (!any) continue;
    int k = 0;
    while (k < DCTSIZE2 && !outside(block, k)) ++k;
    std::string detail = name.empty() ? std::string() : name + ": ";
    detail += std::string(k == 0 ? "a DC" : "an AC") + " coefficient of " + std::to_string(block[k]) + " (component " +
              std::to_string(component + 1) + ", block row " + std::to_string(row) + ", column " + std::to_string(x) +
              ") is beyond what a baseline JPEG codes: its blocks cannot be copied exactly";
    throw UncodableBlocksError(JpegErrorText(JERR_BAD_DCT_COEF), detail);
  }
}

// Needs the header read. Orientation and progressive come from the caller, because libjpeg does
// not interpret EXIF.
JpegCoding CodingOf(const jpeg_decompress_struct& info, int orientation, bool progressive) {
  JpegCoding coding;
  coding.StoredWidth = static_cast<int>(info.image_width);
  coding.StoredHeight = static_cast<int>(info.image_height);
  coding.ColourSpace = static_cast<int>(info.jpeg_color_space);
  coding.Adobe = info.saw_Adobe_marker != FALSE;
  coding.Orientation = orientation;
  coding.Progressive = progressive;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    JpegCoding::Component out;
    out.H = component.h_samp_factor;
    out.V = component.v_samp_factor;
    // The table a component was coded with is kept once its first scan starts; before that
    // only the slot it names is known.
    const JQUANT_TBL* table = component.quant_table;
    if (!table && component.quant_tbl_no >= 0 && component.quant_tbl_no < NUM_QUANT_TBLS) {
      table = info.quant_tbl_ptrs[component.quant_tbl_no];
    }
    // With no table defined for the component, the values stay zero.
    if (table) std::copy(std::begin(table->quantval), std::end(table->quantval), out.Quantisation.begin());
    coding.Components.push_back(out);
  }
  coding.MaxH = info.max_h_samp_factor;
  coding.MaxV = info.max_v_samp_factor;
  return coding;
}

// The size is set after the copy because libjpeg copies the source's dimensions too. The Adobe
// flag also has to follow it, since choosing the CMYK colour space turns the flag on.
void CopyCoding(Compressor& encoder, jpeg_decompress_struct& source, int width, int height) {
  auto& info = encoder.Info();
  encoder.Step([&] { jpeg_copy_critical_parameters(&source, &info); });
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  // Plain CMYK (no Adobe marker) reads differently from Adobe's inverted CMYK.
  if (source.jpeg_color_space == JCS_CMYK && !source.saw_Adobe_marker) info.write_Adobe_marker = FALSE;
}

Compressor::Compressor() {
  Info_.err = InstallErrorManager(Errors_);
  Step([&] { jpeg_create_compress(&Info_); });
}

// Borrows the vector, which must live until Finish. What it held before is overwritten from the
// start.
void Compressor::SetDestination(std::vector<std::uint8_t>& out) {
  Destination_.Out = &out;
  Destination_.Pub.init_destination = OnInitDestination;
  Destination_.Pub.empty_output_buffer = OnEmptyOutputBuffer;
  Destination_.Pub.term_destination = OnTermDestination;
  Info_.dest = &Destination_.Pub;
}

// The buffer is at least 1 KB however little is asked for. The writer is borrowed, and committing
// it stays with the caller.
void Compressor::SetDestination(AtomicFileWriter& out, std::size_t bufferBytes) {
  File_ = std::make_unique<FileDestination>(std::max<std::size_t>(bufferBytes, 1024));
  File_->Out = &out;
  File_->Pub.init_destination = OnInitFileDestination;
  File_->Pub.empty_output_buffer = OnEmptyFileBuffer;
  File_->Pub.term_destination = OnTermFileDestination;
  Info_.dest = &File_->Pub;
}

// Here rows[0] is the next row to write, whereas WriteRows takes an array that starts at the
// picture's top. The rows of all calls together must stay within the height given to Start, as
// libjpeg takes none beyond it.
void Compressor::WriteNextRows(JSAMPARRAY rows, JDIMENSION count) {
  Step([&] {
    JDIMENSION done = 0;
    while (done < count) done += jpeg_write_scanlines(&Info_, rows + done, count - done);
  });
}

// The order matters: the defaults depend on the input colour space, and they would undo a quality
// or progression set earlier. A negative size becomes 0, which libjpeg refuses as empty, instead
// of wrapping to a huge unsigned one. Markers go out after the start and before the first row, the
// only place libjpeg accepts them.
void Compressor::Start(int width, int height, const JpegSettings& settings) {
  Step([&] {
    Info_.image_width = static_cast<JDIMENSION>(std::max(width, 0));
    Info_.image_height = static_cast<JDIMENSION>(std::max(height, 0));
    Info_.input_components = 3;
    Info_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&Info_);
    jpeg_set_quality(&Info_, std::clamp(settings.Quality, 1, 100), TRUE);
    if (settings.Progressive) jpeg_simple_progression(&Info_);
    jpeg_start_compress(&Info_, TRUE);
  });
  WriteMarkers(settings.Markers);
}

// next_scanline serves as both progress and index, so rows already written are passed over. Count
// is a total from the top and must not exceed the picture's height.
void Compressor::WriteRows(JSAMPARRAY rows, JDIMENSION count) {
  Step([&] {
    while (Info_.next_scanline < count) {
      jpeg_write_scanlines(&Info_, rows + Info_.next_scanline, count - Info_.next_scanline);
    }
  });
}

void Compressor::WriteMarkers(const JpegMarkers& markers) {
  // A marker holds at most 65533 bytes; an EXIF block comes from one marker, so it fits.
  if (!markers.Exif.empty() && markers.Exif.size() <= 65533) {
    Step([&] {
      jpeg_write_marker(&Info_, JPEG_APP0 + 1, markers.Exif.data(), static_cast<unsigned int>(markers.Exif.size()));
    });
  }
  // libjpeg splits the profile over as many APP2 markers as it needs, so no size test is made
  // here.
  if (!markers.Icc.empty()) {
    Step([&] { jpeg_write_icc_profile(&Info_, markers.Icc.data(), static_cast<unsigned int>(markers.Icc.size())); });
  }
}

// Also runs the destination's last step, which trims the vector or writes out the file buffer;
// until then the output is incomplete.
void Compressor::Finish() {
  Step([&] { jpeg_finish_compress(&Info_); });
}

// The writer's own exception comes first, so the caller sees the real cause with its type instead
// of libjpeg's general write error.
void Compressor::Fail() {
  if (File_ && File_->Failure) std::rethrow_exception(File_->Failure);
  ThrowJpegError(reinterpret_cast<j_common_ptr>(&Info_), Info_.err->msg_code);
}

}  // namespace tarvik::jpeglib
