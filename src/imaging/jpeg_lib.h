#pragma once

// libjpeg plumbing shared by the pixel codec and the block (DCT-domain) codec. Not for use
// outside src/imaging.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/jpeg_image.h"

namespace tarvik {

class AtomicFileWriter;

namespace jpeglib {

// libjpeg reports through callbacks: a fatal error jumps back to the step that called into the
// library (no exception may cross its C frames), warnings are only counted, nothing is printed.
struct ErrorManager {
  jpeg_error_mgr Pub{};
  std::jmp_buf Jump{};
  long Warnings = 0;
};

jpeg_error_mgr* InstallErrorManager(ErrorManager& manager);
[[noreturn]] void ThrowJpegError(j_common_ptr info, int code);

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
  Decompressor(const std::uint8_t* data, std::size_t size);
  // Reads through a source manager that outlives the decompressor.
  explicit Decompressor(jpeg_source_mgr& source);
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

  [[noreturn]] void Fail() { Fail(Info_.err->msg_code); }
  [[noreturn]] void Fail(int code);

 private:
  ErrorManager Errors_;
  DecompressStruct Struct_;
  jpeg_decompress_struct& Info_ = Struct_.Info;
};

// Reads the header and refuses sizes the program does not take, before anything is allocated.
void ReadCheckedHeader(Decompressor& decoder);

// How a decompressor's picture is coded, once its header is read.
JpegCoding CodingOf(const jpeg_decompress_struct& info, int orientation, bool progressive);

// Destination manager that fills a std::vector, growing it as libjpeg asks.
struct VectorDestination {
  jpeg_destination_mgr Pub{};
  std::vector<std::uint8_t>* Out = nullptr;
};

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

// One compression into a vector or a file being written.
class Compressor {
 public:
  // Without a destination yet: set one before compressing.
  Compressor();
  explicit Compressor(std::vector<std::uint8_t>& out) : Compressor() { SetDestination(out); }
  explicit Compressor(AtomicFileWriter& out) : Compressor() { SetDestination(out); }
  void SetDestination(std::vector<std::uint8_t>& out);
  void SetDestination(AtomicFileWriter& out);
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
