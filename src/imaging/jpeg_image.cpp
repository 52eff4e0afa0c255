#include "imaging/jpeg_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

// libjpeg reports through callbacks: a fatal error jumps back to the step that called into the
// library (no exception may cross its C frames), warnings are only counted, nothing is printed.
// The end of the data met while rows are still to come is no mere warning, though: libjpeg
// would go on making grey rows of nothing, as many as the header claims. It counts as such when
// the file ends before the last row of MCUs is being read, or when the decoder runs short of
// bits at the end of the image or of the file (the end of data segment warning). A file that
// only lacks its end marker, or a progressive one that ends between two scans, keeps every row.
struct ErrorManager {
  jpeg_error_mgr Pub{};
  std::jmp_buf Jump{};
  long Warnings = 0;
  bool SawFileEnd = false;
  bool DataEnded = false;
  int DataEndRow = 0;  // the first row of the MCU row being read when the data ran out
  bool StopAtDataEnd = true;
  bool Stopped = false;  // the step ended there
};

void OnFatalError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->Jump, 1);
}

void OnOutputMessage(j_common_ptr) {}

void OnEmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto& manager = *reinterpret_cast<ErrorManager*>(info->err);
  ++manager.Warnings;
  if (!info->is_decompressor || manager.DataEnded) return;
  const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
  bool ended = false;
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    manager.SawFileEnd = true;
    ended = decoder->total_iMCU_rows > 0 && decoder->input_iMCU_row + 1 < decoder->total_iMCU_rows;
  } else if (info->err->msg_code == JWRN_HIT_MARKER) {
    // Short of bits at the end of the image (or of the file, where libjpeg puts one).
    ended = manager.SawFileEnd || decoder->unread_marker == JPEG_EOI;
  }
  if (!ended) return;
  manager.DataEnded = true;
  const std::int64_t row =
      static_cast<std::int64_t>(decoder->input_iMCU_row) * std::max(decoder->max_v_samp_factor, 1) * DCTSIZE;
  manager.DataEndRow = static_cast<int>(std::min<std::int64_t>(row, decoder->image_height));
  if (manager.StopAtDataEnd) {
    manager.Stopped = true;
    info->err->msg_code = JWRN_JPEG_EOF;
    std::longjmp(manager.Jump, 1);
  }
}

jpeg_error_mgr* InstallErrorManager(ErrorManager& manager) {
  jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = OnFatalError;
  manager.Pub.output_message = OnOutputMessage;
  manager.Pub.emit_message = OnEmitMessage;
  return &manager.Pub;
}

std::string LibjpegText(j_common_ptr info, int code) {
  char text[JMSG_LENGTH_MAX] = {};
  info->err->msg_code = code;
  (*info->err->format_message)(info, text);
  return text;
}

std::string JpegErrorText(int code) { return FormatMessage("JPEG error #%d", std::to_string(code)); }

// The data of a file ended early (see ErrorManager).
class DataEndedError : public Error {
 public:
  using Error::Error;
};

[[noreturn]] void ThrowJpegError(j_common_ptr info, int code) {
  throw Error(JpegErrorText(code), LibjpegText(info, code));
}

// The libjpeg structs as members that destroy themselves, also when the constructor of their
// owner throws. Zeroed, so destroying is safe even when creation failed.
struct DecompressStruct {
  jpeg_decompress_struct Info{};
  DecompressStruct() = default;
  DecompressStruct(const DecompressStruct&) = delete;
  DecompressStruct& operator=(const DecompressStruct&) = delete;
  ~DecompressStruct() { jpeg_destroy_decompress(&Info); }
};

struct CompressStruct {
  jpeg_compress_struct Info{};
  CompressStruct() = default;
  CompressStruct(const CompressStruct&) = delete;
  CompressStruct& operator=(const CompressStruct&) = delete;
  ~CompressStruct() { jpeg_destroy_compress(&Info); }
};

// One decompression: the libjpeg struct beside its error manager. Each step sets its own jump
// target, so a fatal error ends the step with an exception and clean-up is left to destructors.
class Decompressor {
 public:
  Decompressor(const std::uint8_t* data, std::size_t size, std::string name = {}) : Name_(std::move(name)) {
    Info_.err = InstallErrorManager(Errors_);
    Open(data, size);
  }

  // Reads through a source manager that outlives the decompressor.
  Decompressor(jpeg_source_mgr& source, std::string name) : Name_(std::move(name)) {
    Info_.err = InstallErrorManager(Errors_);
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_create_decompress(&Info_);
    Info_.src = &source;
  }

  jpeg_decompress_struct& Info() { return Info_; }

  void ReadHeader() {
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_read_header(&Info_, TRUE);
  }

  bool HasMultipleScans() {
    if (setjmp(Errors_.Jump)) Fail();
    return jpeg_has_multiple_scans(&Info_);
  }

  void Start() {
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_start_decompress(&Info_);
  }

  JDIMENSION ReadRows(JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(Errors_.Jump)) Fail();
    return jpeg_read_scanlines(&Info_, rows, count);
  }

  void Finish() {
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_finish_decompress(&Info_);
  }

  // Whether the decode stops where the data ends (raising DataEndedError) or goes on as
  // libjpeg does, only noting it.
  void StopAtDataEnd(bool stop) { Errors_.StopAtDataEnd = stop; }
  bool DataEnded() const { return Errors_.DataEnded; }

  // The failure for data that ended early: libjpeg's code and text, the file and the row.
  Error DataEndFailure() {
    std::string detail = Name_.empty() ? std::string() : Name_ + ": ";
    detail += LibjpegText(reinterpret_cast<j_common_ptr>(&Info_), JWRN_JPEG_EOF) + ", the data ends at row " +
              std::to_string(Errors_.DataEndRow);
    return Error(JpegErrorText(JWRN_JPEG_EOF), detail);
  }

  // Data that cannot describe the picture at all: refused as data that ends early, before it.
  [[noreturn]] void FailShortData(std::size_t bytes, std::uint64_t blocks) {
    std::string detail = Name_.empty() ? std::string() : Name_ + ": ";
    detail += LibjpegText(reinterpret_cast<j_common_ptr>(&Info_), JWRN_JPEG_EOF) + ", " + std::to_string(bytes) +
              " bytes of data for " + std::to_string(blocks) + " blocks";
    throw Error(JpegErrorText(JWRN_JPEG_EOF), detail);
  }

  [[noreturn]] void Fail() {
    if (Errors_.Stopped) {
      const Error failure = DataEndFailure();
      throw DataEndedError(failure.what(), failure.Detail());
    }
    Fail(Info_.err->msg_code);
  }
  [[noreturn]] void Fail(int code) {
    Info_.err->msg_code = code;
    ThrowJpegError(reinterpret_cast<j_common_ptr>(&Info_), code);
  }

 private:
  void Open(const std::uint8_t* data, std::size_t size) {
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_create_decompress(&Info_);
    jpeg_mem_src(&Info_, data, static_cast<unsigned long>(size));
  }

  std::string Name_;
  ErrorManager Errors_;
  DecompressStruct Struct_;
  jpeg_decompress_struct& Info_ = Struct_.Info;
};

// Counts the scans (SOS markers) of a JPEG stream, walking it as libjpeg's marker reader does:
// a segment's length is skipped, and between segments everything up to the next marker (FF
// followed by neither 00 nor a restart code) is entropy-coded data.
class ScanCounter {
 public:
  // False once no more bytes are needed: the end marker is met or the scans pass the limit.
  bool Feed(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + size;
    while (p < end && State_ != State::Done) {
      switch (State_) {
        case State::Seek: {
          const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
          if (!ff) {
            DataBytes_ += static_cast<std::size_t>(end - p);
            return true;
          }
          DataBytes_ += static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
          p = static_cast<const std::uint8_t*>(ff) + 1;
          State_ = State::Code;
          break;
        }
        case State::Code: {
          const std::uint8_t code = *p++;
          if (code == 0xFF) break;
          if (code == 0x00) ++DataBytes_;  // a stuffed FF of the data
          if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
            State_ = State::Seek;  // stuffed byte, restart marker, SOI or TEM: no segment
          } else if (code == 0xD9) {
            State_ = State::Done;
          } else {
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
          if (Skip_ == 0) State_ = State::Seek;
          break;
        }
        case State::Done:
          break;
      }
      if (State_ == State::Skip && Skip_ == 0) State_ = State::Seek;
    }
    return State_ != State::Done;
  }

  int Scans() const { return Scans_; }
  // Bytes outside marker segments: the entropy-coded data of the scans.
  std::size_t DataBytes() const { return DataBytes_; }

 private:
  enum class State { Seek, Code, LengthHigh, LengthLow, Skip, Done };
  State State_ = State::Seek;
  int Marker_ = 0;
  std::size_t Skip_ = 0;
  int Scans_ = 0;
  std::size_t DataBytes_ = 0;
};

// Reads the header and refuses sizes the program does not take, before anything is allocated;
// a multi-scan file has its scans counted first (countScans feeds a ScanCounter the stream).
template <typename CountScans>
void ReadCheckedHeader(Decompressor& decoder, CountScans countScans) {
  decoder.ReadHeader();
  const auto& info = decoder.Info();
  const std::int64_t pixels = static_cast<std::int64_t>(info.image_width) * info.image_height;
  if (pixels > MaxPixels) decoder.Fail(JERR_IMAGE_TOO_BIG);
  if (decoder.HasMultipleScans()) {
    ScanCounter counter;
    countScans(counter);
    if (counter.Scans() > MaxJpegScans) {
      throw Error(JpegErrorText(JERR_NOTIMPL),
                  "progressive JPEG with more than " + std::to_string(MaxJpegScans) + " scans");
    }
    // Every scan of a multi-scan file is decoded over the whole picture before the first row
    // comes out, so data too short for the picture is refused first: a Huffman code takes at
    // least a bit, and the first DC scans give each block of each component one.
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
      blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    }
    if (!info.arith_code && std::uint64_t{counter.DataBytes()} * 8 < blocks) {
      decoder.FailShortData(counter.DataBytes(), blocks);
    }
  }
}

void ReadCheckedHeader(Decompressor& decoder, const std::uint8_t* data, std::size_t size) {
  ReadCheckedHeader(decoder, [data, size](ScanCounter& counter) { counter.Feed(data, size); });
}

// Adobe's encoders store CMYK inverted (0 = full ink); other writers store it plainly.
void CmykRowToRgb(const std::uint8_t* in, std::uint8_t* out, int width, bool inverted) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// Destination manager that fills a std::vector, growing it as libjpeg asks.
struct VectorDestination {
  jpeg_destination_mgr Pub{};
  std::vector<std::uint8_t>* Out = nullptr;
};

bool Grow(VectorDestination& dest, std::size_t size) {
  try {
    dest.Out->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void OnInitDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t guess = std::max<std::size_t>(
      std::size_t{1} << 16, static_cast<std::size_t>(info->image_width) * info->image_height / 4);
  if (!Grow(dest, guess)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  dest.Pub.next_output_byte = dest.Out->data();
  dest.Pub.free_in_buffer = dest.Out->size();
}

boolean OnEmptyOutputBuffer(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t used = dest.Out->size();
  if (!Grow(dest, used * 2)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  dest.Pub.next_output_byte = dest.Out->data() + used;
  dest.Pub.free_in_buffer = dest.Out->size() - used;
  return TRUE;
}

void OnTermDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<VectorDestination*>(info->dest);
  dest.Out->resize(dest.Out->size() - dest.Pub.free_in_buffer);
}

// Destination manager that writes a file through a buffer of its own. A failed write cannot
// throw through libjpeg's C frames: it is kept here, ends the step as a libjpeg error, and the
// step rethrows it.
struct FileDestination {
  static constexpr std::size_t BufferSize = std::size_t{256} << 10;
  jpeg_destination_mgr Pub{};
  AtomicFileWriter* Out = nullptr;
  std::unique_ptr<JOCTET[]> Buffer = std::make_unique<JOCTET[]>(BufferSize);
  std::exception_ptr Failure;
};

void FlushDestination(j_compress_ptr info, std::size_t count) {
  auto& dest = *reinterpret_cast<FileDestination*>(info->dest);
  try {
    dest.Out->Write(dest.Buffer.get(), count);
  } catch (...) {
    dest.Failure = std::current_exception();
  }
  if (dest.Failure) ERREXIT(info, JERR_FILE_WRITE);
  dest.Pub.next_output_byte = dest.Buffer.get();
  dest.Pub.free_in_buffer = FileDestination::BufferSize;
}

void OnInitFileDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<FileDestination*>(info->dest);
  dest.Pub.next_output_byte = dest.Buffer.get();
  dest.Pub.free_in_buffer = FileDestination::BufferSize;
}

boolean OnEmptyFileBuffer(j_compress_ptr info) {
  FlushDestination(info, FileDestination::BufferSize);
  return TRUE;
}

void OnTermFileDestination(j_compress_ptr info) {
  auto& dest = *reinterpret_cast<FileDestination*>(info->dest);
  FlushDestination(info, FileDestination::BufferSize - dest.Pub.free_in_buffer);
}

class Compressor {
 public:
  explicit Compressor(std::vector<std::uint8_t>& out) {
    Info_.err = InstallErrorManager(Errors_);
    Destination_.Out = &out;
    Destination_.Pub.init_destination = OnInitDestination;
    Destination_.Pub.empty_output_buffer = OnEmptyOutputBuffer;
    Destination_.Pub.term_destination = OnTermDestination;
    Open(&Destination_.Pub);
  }

  explicit Compressor(AtomicFileWriter& out) {
    Info_.err = InstallErrorManager(Errors_);
    File_ = std::make_unique<FileDestination>();
    File_->Out = &out;
    File_->Pub.init_destination = OnInitFileDestination;
    File_->Pub.empty_output_buffer = OnEmptyFileBuffer;
    File_->Pub.term_destination = OnTermFileDestination;
    Open(&File_->Pub);
  }

  // Rows relative to the next one to write.
  void WriteNextRows(JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(Errors_.Jump)) Fail();
    JDIMENSION done = 0;
    while (done < count) done += jpeg_write_scanlines(&Info_, rows + done, count - done);
  }

  void Start(int width, int height, const JpegSettings& settings) {
    if (setjmp(Errors_.Jump)) Fail();
    Info_.image_width = static_cast<JDIMENSION>(std::max(width, 0));
    Info_.image_height = static_cast<JDIMENSION>(std::max(height, 0));
    Info_.input_components = 3;
    Info_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&Info_);
    jpeg_set_quality(&Info_, std::clamp(settings.Quality, 1, 100), TRUE);
    if (settings.Progressive) jpeg_simple_progression(&Info_);
    jpeg_start_compress(&Info_, TRUE);
  }

  void WriteRows(JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(Errors_.Jump)) Fail();
    while (Info_.next_scanline < count) {
      jpeg_write_scanlines(&Info_, rows + Info_.next_scanline, count - Info_.next_scanline);
    }
  }

  void Finish() {
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_finish_compress(&Info_);
  }

 private:
  void Open(jpeg_destination_mgr* dest) {
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_create_compress(&Info_);
    Info_.dest = dest;
  }

  [[noreturn]] void Fail() {
    if (File_ && File_->Failure) std::rethrow_exception(File_->Failure);
    ThrowJpegError(reinterpret_cast<j_common_ptr>(&Info_), Info_.err->msg_code);
  }

  ErrorManager Errors_;
  VectorDestination Destination_;
  std::unique_ptr<FileDestination> File_;
  CompressStruct Struct_;
  jpeg_compress_struct& Info_ = Struct_.Info;
};

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* firstRow, std::size_t stride, int width,
                                     int height, const JpegSettings& settings) {
  std::vector<std::uint8_t> out;
  Compressor encoder(out);
  encoder.Start(width, height, settings);
  // libjpeg takes non-const rows but only reads them.
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(std::max(height, 0)));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<JSAMPROW>(firstRow + y * stride);
  encoder.WriteRows(rows.data(), static_cast<JDIMENSION>(rows.size()));
  encoder.Finish();
  return out;
}

struct JpegFileEncoder::State {
  explicit State(AtomicFileWriter& out) : Encoder(out) {}
  Compressor Encoder;
  int Height = 0;
  int Written = 0;
  std::vector<JSAMPROW> Rows;
};

JpegFileEncoder::JpegFileEncoder(AtomicFileWriter& out, int width, int height, const JpegSettings& settings)
    : State_(std::make_unique<State>(out)) {
  State_->Height = std::max(height, 0);
  State_->Encoder.Start(width, height, settings);
}

JpegFileEncoder::~JpegFileEncoder() = default;

void JpegFileEncoder::WriteRows(const std::uint8_t* firstRow, std::size_t stride, int count) {
  count = std::min(count, State_->Height - State_->Written);
  if (count <= 0) return;
  auto& rows = State_->Rows;
  rows.resize(static_cast<std::size_t>(count));
  // libjpeg takes non-const rows but only reads them.
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<JSAMPROW>(firstRow + y * stride);
  State_->Encoder.WriteNextRows(rows.data(), static_cast<JDIMENSION>(count));
  State_->Written += count;
}

void JpegFileEncoder::Finish() { State_->Encoder.Finish(); }

void EncodeJpeg(AtomicFileWriter& out, const std::uint8_t* firstRow, std::size_t stride, int width, int height,
                const JpegSettings& settings) {
  JpegFileEncoder encoder(out, width, height, settings);
  encoder.WriteRows(firstRow, stride, height);
  encoder.Finish();
}

namespace {

// Sets the colour space the pixels are read in; true for CMYK, which is converted row by row.
bool ChooseOutputColour(Decompressor& decoder) {
  auto& info = decoder.Info();
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  return cmyk;
}

// Decodes the rows from the next one up to (not including) row `until` into the picture; after
// the last row, reads the file's end.
void DecodeRowsInto(Decompressor& decoder, Bitmap& picture, JDIMENSION until, bool cmyk,
                    std::vector<std::uint8_t>& cmykRow) {
  auto& info = decoder.Info();
  until = std::min(until, info.output_height);
  if (!cmyk) {
    const JDIMENSION first = info.output_scanline;
    std::vector<JSAMPROW> rows(until > first ? until - first : 0);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = picture.Row(static_cast<int>(first + i));
    while (info.output_scanline < until) {
      const JDIMENSION next = info.output_scanline;
      if (decoder.ReadRows(rows.data() + (next - first), until - next) == 0) decoder.Fail(JERR_INPUT_EOF);
    }
  } else {
    cmykRow.resize(static_cast<std::size_t>(info.output_width) * 4);
    JSAMPROW row = cmykRow.data();
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < until) {
      const int y = static_cast<int>(info.output_scanline);
      if (decoder.ReadRows(&row, 1) == 0) decoder.Fail(JERR_INPUT_EOF);
      CmykRowToRgb(cmykRow.data(), picture.Row(y), static_cast<int>(info.output_width), inverted);
    }
  }
  if (info.output_scanline == info.output_height) decoder.Finish();
}

// Source manager that reads a file descriptor through a buffer of its own; at the end of the
// data it inserts an end marker with a warning, as libjpeg's own sources do.
struct FileSource {
  static constexpr std::size_t BufferSize = std::size_t{64} << 10;
  jpeg_source_mgr Pub{};
  int Fd = -1;
  bool StartOfFile = true;
  std::unique_ptr<JOCTET[]> Buffer = std::make_unique<JOCTET[]>(BufferSize);
};

void OnInitSource(j_decompress_ptr info) { reinterpret_cast<FileSource*>(info->src)->StartOfFile = true; }

boolean OnFillInputBuffer(j_decompress_ptr info) {
  auto& src = *reinterpret_cast<FileSource*>(info->src);
  ssize_t count = 0;
  do {
    count = ::read(src.Fd, src.Buffer.get(), FileSource::BufferSize);
  } while (count < 0 && errno == EINTR);
  if (count < 0) ERREXIT(info, JERR_FILE_READ);
  if (count == 0) {
    if (src.StartOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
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

// The whole file, read straight into the vector.
std::vector<std::uint8_t> ReadFileData(ReadableFile& file) {
  // One byte more than the size, so the end shows without growing the vector.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) data.resize(data.size() * 2);
    const ssize_t count = ::read(file.Fd(), data.data() + done, data.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw Error(FormatMessage("Cannot open file %s", file.Path()), std::strerror(errno));
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  data.resize(done);
  return data;
}

// Feeds the counter the file from its start, leaving the position libjpeg reads from alone.
void CountFileScans(const ReadableFile& file, ScanCounter& counter) {
  std::vector<std::uint8_t> buffer(std::size_t{64} << 10);
  off_t offset = 0;
  for (;;) {
    const ssize_t count = ::pread(file.Fd(), buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || !counter.Feed(buffer.data(), static_cast<std::size_t>(count))) return;
    offset += count;
  }
}

}  // namespace

Bitmap DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegShortData shortData, const std::string& name) {
  Decompressor decoder(data, size, name);
  ReadCheckedHeader(decoder, data, size);
  // Where libjpeg goes on anyway (a progressive file in the view) only the failure is noted.
  const bool multiScan = decoder.HasMultipleScans();
  decoder.StopAtDataEnd(shortData == JpegShortData::Fail || !multiScan);
  const bool cmyk = ChooseOutputColour(decoder);
  auto& info = decoder.Info();
  Bitmap bitmap;
  std::vector<std::uint8_t> cmykRow;
  try {
    decoder.Start();
    bitmap = Bitmap::Uninitialized(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    DecodeRowsInto(decoder, bitmap, info.output_height, cmyk, cmykRow);
  } catch (const DataEndedError&) {
    if (shortData == JpegShortData::Fail) throw;
    if (bitmap.Empty()) {
      bitmap = Bitmap(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    }
    bitmap.SetDataEnd(static_cast<int>(info.output_scanline), decoder.DataEndFailure());
    return bitmap;
  }
  if (decoder.DataEnded()) bitmap.SetDataEnd(bitmap.Height(), decoder.DataEndFailure());
  return bitmap;
}

struct JpegFileReader::State {
  explicit State(ReadableFile file) : File(std::move(file)), Decoder(Source.Pub, File.Path()) {
    Source.Fd = File.Fd();
    Source.Pub.init_source = OnInitSource;
    Source.Pub.fill_input_buffer = OnFillInputBuffer;
    Source.Pub.skip_input_data = OnSkipInputData;
    Source.Pub.resync_to_restart = jpeg_resync_to_restart;
    Source.Pub.term_source = OnTermSource;
  }
  ReadableFile File;
  FileSource Source;
  Decompressor Decoder;
  bool Started = false;
  bool Cmyk = false;
  bool Progressive = false;
  std::vector<std::uint8_t> CmykRow;
};

JpegFileReader::JpegFileReader(const std::string& path) : JpegFileReader(ReadableFile(path)) {}

JpegFileReader::JpegFileReader(ReadableFile file) : State_(std::make_unique<State>(std::move(file))) {
  const ReadableFile& source = State_->File;
  NamingFile(source.Path(), [this, &source] {
    ReadCheckedHeader(State_->Decoder, [&source](ScanCounter& counter) { CountFileScans(source, counter); });
    State_->Progressive = State_->Decoder.HasMultipleScans();
    State_->Cmyk = ChooseOutputColour(State_->Decoder);
  });
}

JpegFileReader::~JpegFileReader() = default;

int JpegFileReader::Width() const { return static_cast<int>(State_->Decoder.Info().image_width); }
int JpegFileReader::Height() const { return static_cast<int>(State_->Decoder.Info().image_height); }
bool JpegFileReader::Progressive() const { return State_->Progressive; }
int JpegFileReader::RowsDone() const { return static_cast<int>(State_->Decoder.Info().output_scanline); }

int JpegFileReader::ReadRows(Bitmap& picture, int count) {
  return NamingFile(State_->File.Path(), [this, &picture, count] { return ReadRowsNamed(picture, count); });
}

int JpegFileReader::ReadRowsNamed(Bitmap& picture, int count) {
  State& state = *State_;
  if (!state.Started) {
    state.Decoder.Start();
    state.Started = true;
  }
  const auto& info = state.Decoder.Info();
  if (picture.Width() != static_cast<int>(info.output_width) || picture.Height() != static_cast<int>(info.output_height)) {
    throw Error("JPEG rows asked into a bitmap of another size");
  }
  if (count > 0 && info.output_scanline < info.output_height) {
    DecodeRowsInto(state.Decoder, picture, info.output_scanline + static_cast<JDIMENSION>(count), state.Cmyk,
                   state.CmykRow);
  }
  return RowsDone();
}

Bitmap JpegFileReader::ReadAll() {
  // Rows are written only as they decode, so a file whose data ends early costs no memory for
  // the rows its header claims beyond that.
  Bitmap picture = Bitmap::Uninitialized(Width(), Height());
  ReadRows(picture, Height());
  return picture;
}

void JpegImage::LoadFromFile(const std::string& path) {
  ReadableFile file(path);
  std::vector<std::uint8_t> data = ReadFileData(file);
  Decompressor decoder(data.data(), data.size(), path);
  ReadCheckedHeader(decoder, data.data(), data.size());
  const bool progressive = decoder.HasMultipleScans();
  Width_ = static_cast<int>(decoder.Info().image_width);
  Height_ = static_cast<int>(decoder.Info().image_height);
  Settings_.Progressive = progressive;
  Data_ = std::move(data);
  Path_ = path;
  Pixels_.reset();
}

void JpegImage::Assign(const Bitmap& bitmap) { Assign(Bitmap(bitmap)); }

void JpegImage::Assign(Bitmap&& bitmap) {
  Path_.clear();
  Width_ = bitmap.Width();
  Height_ = bitmap.Height();
  Pixels_ = std::make_shared<Bitmap>(std::move(bitmap));
  Data_.clear();
}

void JpegImage::SetCompressionQuality(int quality) { Settings_.Quality = std::clamp(quality, 1, 100); }

void JpegImage::Compress() {
  const Bitmap& pixels = Pixels();
  Data_ = EncodeJpeg(pixels.Bits(), pixels.Stride(), pixels.Width(), pixels.Height(), Settings_);
}

void JpegImage::SaveToFile(const std::string& path) {
  if (Data_.empty()) Compress();
  WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(Data_.data()), Data_.size()));
}

const Bitmap& JpegImage::Pixels() const {
  if (!Pixels_) {
    static const Bitmap empty;
    if (Data_.empty()) return empty;
    Pixels_ = std::make_shared<Bitmap>(DecodeJpeg(Data_.data(), Data_.size(), JpegShortData::Keep, Path_));
  }
  return *Pixels_;
}

}  // namespace tarvik
