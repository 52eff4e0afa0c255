#pragma once

// libjpeg plumbing shared by the pixel codec and the block (DCT-domain) codec. Not for use
// outside src/imaging.

#include <sys/types.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/jpeg_image.h"
#include "util/error.h"

namespace tarvik {

class AtomicFileWriter;

namespace jpeglib {

// What ends a decode whose data ends before its last row (see ErrorManager).
enum class JpegFailOn {
  // Nothing: the end is noted and libjpeg goes on, making the picture of what there is (a
  // progressive file in the view).
  Never,
  // The data ending: the step stops with DataEndedError. In a file of one scan a marker that
  // ends the data has the rows after it skipped instead, and libjpeg judges the marker when it
  // finishes; in the last row of MCUs the end is only noted and the row decoded (a file of one
  // scan in the view; every header).
  Truncated,
  // The data ending, and in a file of one scan any marker but a restart or the end, which ends
  // the data there (a cut or a stick).
  TruncatedOrMarker,
};

// libjpeg reports through callbacks: a fatal error jumps back to the step that called into the
// library (no exception may cross its C frames), warnings are passed over, nothing is printed.
// The end of the data met while rows are still to come is no mere warning, though: libjpeg
// would go on making grey rows of nothing, as many as the header claims. It counts as such when
// the file ends before the last row of MCUs is being read, or when the decoder runs short of
// bits at the end of the image or of the file (the end of data segment warning); for a cut or
// a stick also when a file of one scan runs short at any other marker but a restart. A file
// that only lacks its end marker, or a progressive one that ends between two scans, keeps
// every row.
struct ErrorManager {
  jpeg_error_mgr Pub{};
  std::jmp_buf Jump{};
  bool SawFileEnd = false;
  bool DataEnded = false;
  int DataEndRow = 0;  // the first row of the MCU row being read when the data ran out
  JpegFailOn FailOn = JpegFailOn::Truncated;
  // Where another marker ends the data of a one-scan file under JpegFailOn::Truncated: the
  // rows after it are skipped rather than decoded.
  bool SkipToEnd = false;
  bool Stopped = false;  // the step ended there
  // The text of the first warning (corrupt data, an early end), kept for the view to name.
  char FirstWarning[JMSG_LENGTH_MAX] = {};
};

jpeg_error_mgr* InstallErrorManager(ErrorManager& manager);
std::string LibjpegText(j_common_ptr info, int code);
std::string JpegErrorText(int code);
[[noreturn]] void ThrowJpegError(j_common_ptr info, int code);

// The data of a file ended early (see ErrorManager).
class DataEndedError : public Error {
 public:
  using Error::Error;
};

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
  // `name` names the file in the detail of errors.
  Decompressor(const std::uint8_t* data, std::size_t size, std::string name = {});
  // Reads through a source manager that outlives the decompressor.
  Decompressor(jpeg_source_mgr& source, std::string name);
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct& Info() { return Info_; }
  const jpeg_decompress_struct& Info() const { return Info_; }

  // Runs one call into libjpeg (a lambda holding no object with a destructor): a fatal error
  // in it becomes "JPEG error #%d".
  template <typename Call>
  auto Step(Call call) {
    if (setjmp(Errors_.Jump)) Fail();
    return call();
  }

  // Keeps the APP1 and APP2 markers (EXIF, ICC) and reads the header.
  void ReadHeader();
  bool HasMultipleScans();
  void Start();
  JDIMENSION ReadRows(JSAMPARRAY rows, JDIMENSION count);
  void Finish();
  // After ReadHeader.
  JpegMetadata ReadMetadata();

  // Truncated until set.
  void SetFailOn(JpegFailOn failOn) { Errors_.FailOn = failOn; }
  bool DataEnded() const { return Errors_.DataEnded; }
  // libjpeg's warnings so far, and the first one's text.
  long Warnings() const { return Errors_.Pub.num_warnings; }
  std::string FirstWarning() const { return Errors_.FirstWarning; }
  // Set by a read of rows: skip the rest (SkipRowsToEnd) rather than read them.
  bool SkippingToEnd() const { return Errors_.SkipToEnd; }
  // Skips every row left without decoding it, then finishes.
  void SkipRowsToEnd();

  // The failure for data that ended early: libjpeg's code and text, the file and the row.
  Error DataEndFailure();
  // Between rows of a file of one scan: an arithmetic decoder that has met a marker fills the
  // rest with zeros, silently; any marker but a restart or the end, before the last row, ends
  // the data there (DataEndedError). The end marker may follow data an encoder ended early on
  // purpose: it drops trailing zero bytes.
  void CheckArithmeticEnd();
  // Data that cannot describe the picture at all: refused as data that ends early, before it.
  [[noreturn]] void FailShortData(const std::string& what);
  // Raises "Out of memory" when the coefficients of the whole picture (held for a file of
  // several scans, or to copy blocks) would take more than limits allow for the file's size.
  void CheckHeldCoefficients(std::int64_t fileBytes, const ReadLimits& limits);
  // The bytes those coefficients take.
  std::int64_t HeldCoefficientBytes() const;
  // A picture above maxPixels: "JPEG error #%d" of libjpeg's too-big code, the size in the detail.
  [[noreturn]] void FailTooLarge(std::int64_t maxPixels);

  [[noreturn]] void Fail();
  [[noreturn]] void Fail(int code);

 private:
  std::string Name_;
  ErrorManager Errors_;
  DecompressStruct Struct_;
  jpeg_decompress_struct& Info_ = Struct_.Info;
};

// Counts the scans (SOS markers) of a JPEG stream and their entropy-coded data, walking it as
// libjpeg's marker reader does: a segment's length is skipped, and between segments everything
// up to the next marker (FF followed by neither 00 nor a restart code) is data. Restart markers
// are not data: a scan made only of them describes nothing.
class ScanCounter {
 public:
  // False once no more bytes are needed: the end marker is met, the scans pass the limit, or
  // a file of one scan has shown data enough (SetEnoughData).
  bool Feed(const std::uint8_t* data, std::size_t size);
  // For a file of one scan: the walk may stop once this much data is seen.
  void SetEnoughData(std::size_t bytes) { Enough_ = bytes; }

  int Scans() const { return Scans_; }
  // Bytes after a scan's header up to the next marker but a restart: the entropy-coded data.
  std::size_t DataBytes() const { return DataBytes_; }
  // Scans without a byte of data before the next marker. One the file's end cuts short is not
  // counted: that is the data ending, which the decoder meets.
  int EmptyScans() const { return EmptyScans_; }

 private:
  enum class State { Seek, Code, LengthHigh, LengthLow, Skip, Done };
  void EndScan();
  void AddData(std::size_t bytes);
  State State_ = State::Seek;
  int Marker_ = 0;
  std::size_t Skip_ = 0;
  int Scans_ = 0;
  std::size_t DataBytes_ = 0;
  std::size_t Enough_ = SIZE_MAX;
  bool InScan_ = false;
  std::size_t ScanData_ = 0;
  int EmptyScans_ = 0;
};

// The least data a picture's blocks can be coded in: a Huffman code takes at least a bit, and
// every block of every component gets one in a sequential scan and in the first DC scan of a
// progressive file. Arithmetic coding has no such floor (a flat 16000x16000 picture takes 3
// bytes), so it is held to data in every scan.
std::size_t LeastDataBytes(const jpeg_decompress_struct& info);
// Refuses a file whose data cannot describe its blocks, or with a scan of no data, as data that
// ends early, before a row is decoded; also more scans than MaxJpegScans.
void CheckData(Decompressor& decoder, const ScanCounter& counter);

// Reads the header and refuses sizes above maxPixels, before anything is allocated; then the
// data is counted (countScans feeds a ScanCounter the stream from its start) and checked.
template <typename CountScans>
void ReadCheckedHeader(Decompressor& decoder, CountScans countScans, std::int64_t maxPixels = MaxPixels) {
  decoder.ReadHeader();
  const auto& info = decoder.Info();
  const std::int64_t pixels = static_cast<std::int64_t>(info.image_width) * info.image_height;
  if (pixels > maxPixels) decoder.FailTooLarge(maxPixels);
  ScanCounter counter;
  // Every scan of a multi-scan file is decoded before the first row comes out: all are counted.
  if (!decoder.HasMultipleScans()) counter.SetEnoughData(LeastDataBytes(info));
  countScans(counter);
  CheckData(decoder, counter);
}

void ReadCheckedHeader(Decompressor& decoder, const std::uint8_t* data, std::size_t size,
                       std::int64_t maxPixels = MaxPixels);

// Raises UncodableBlocksError for the first of `count` blocks (a row of a component) holding a
// coefficient a baseline encoder cannot code: DC values within -1024..1023 (what 8-bit samples
// give) and AC values within +-1023 are codable whatever the neighbouring blocks, as a DC
// difference takes at most 11 bits and an AC value 10. `name` names the file, `component`
// (from 0) and `row` the block row in the detail.
void CheckCodableBlocks(const JBLOCK* blocks, int count, const std::string& name, int component, int row);

// How a decompressor's picture is coded, once its header is read.
JpegCoding CodingOf(const jpeg_decompress_struct& info, int orientation, bool progressive);

// Source manager that reads a file descriptor through a buffer of its own; at the end of the
// data it inserts an end marker with a warning, as libjpeg's own sources do.
struct FileSource {
  static constexpr std::size_t BufferSize = std::size_t{64} << 10;
  jpeg_source_mgr Pub{};
  int Fd = -1;
  bool StartOfFile = true;
  std::unique_ptr<JOCTET[]> Buffer = std::make_unique<JOCTET[]>(BufferSize);
  // Reads at an offset of its own (from the start) rather than where fd stands, so several
  // sources may read one descriptor.
  bool Positional = false;
  off_t Offset = 0;
  // Reads fd from where it stands, or from its start when positional.
  void Attach(int fd, bool positional = false);
};

// Feeds the counter the file from its start, leaving the position libjpeg reads from alone.
void CountFileScans(int fd, ScanCounter& counter);

// Destination manager that fills a std::vector, growing it as libjpeg asks.
struct VectorDestination {
  jpeg_destination_mgr Pub{};
  std::vector<std::uint8_t>* Out = nullptr;
};

// Destination manager that writes a file through a buffer of its own. A failed write cannot
// throw through libjpeg's C frames: it is kept here, ends the step as a libjpeg error, and the
// step rethrows it.
struct FileDestination {
  static constexpr std::size_t DefaultSize = std::size_t{256} << 10;
  explicit FileDestination(std::size_t size) : Size(size), Buffer(std::make_unique<JOCTET[]>(size)) {}
  jpeg_destination_mgr Pub{};
  AtomicFileWriter* Out = nullptr;
  std::size_t Size;
  std::unique_ptr<JOCTET[]> Buffer;
  std::exception_ptr Failure;
};

class Compressor;

// A new picture of width x height coded as the source: its tables, sampling and colour markers.
void CopyCoding(Compressor& encoder, jpeg_decompress_struct& source, int width, int height);

// One compression into a vector or a file being written.
class Compressor {
 public:
  // Without a destination yet: set one before compressing.
  Compressor();
  explicit Compressor(std::vector<std::uint8_t>& out) : Compressor() { SetDestination(out); }
  // bufferBytes: the compressed bytes gathered before each write to the file.
  explicit Compressor(AtomicFileWriter& out, std::size_t bufferBytes = FileDestination::DefaultSize) : Compressor() {
    SetDestination(out, bufferBytes);
  }
  void SetDestination(std::vector<std::uint8_t>& out);
  void SetDestination(AtomicFileWriter& out, std::size_t bufferBytes = FileDestination::DefaultSize);
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  jpeg_compress_struct& Info() { return Info_; }

  template <typename Call>
  auto Step(Call call) {
    if (setjmp(Errors_.Jump)) Fail();
    return call();
  }

  void Start(int width, int height, const JpegSettings& settings);
  // Rows relative to the next one to write.
  void WriteNextRows(JSAMPARRAY rows, JDIMENSION count);
  void WriteRows(JSAMPARRAY rows, JDIMENSION count);
  // After the frame header is due (jpeg_start_compress or jpeg_write_coefficients).
  void WriteMarkers(const JpegMarkers& markers);
  void Finish();

  [[noreturn]] void Fail();

 private:
  ErrorManager Errors_;
  VectorDestination Destination_;
  std::unique_ptr<FileDestination> File_;
  CompressStruct Struct_;
  jpeg_compress_struct& Info_ = Struct_.Info;
};

}  // namespace jpeglib
}  // namespace tarvik
