#include "imaging/jpeg_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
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
struct ErrorManager {
  jpeg_error_mgr Pub{};
  std::jmp_buf Jump{};
  long Warnings = 0;
};

void OnFatalError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->Jump, 1);
}

void OnOutputMessage(j_common_ptr) {}

void OnEmitMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(info->err)->Warnings;
}

jpeg_error_mgr* InstallErrorManager(ErrorManager& manager) {
  jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = OnFatalError;
  manager.Pub.output_message = OnOutputMessage;
  manager.Pub.emit_message = OnEmitMessage;
  return &manager.Pub;
}

[[noreturn]] void ThrowJpegError(j_common_ptr info, int code) {
  char text[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, text);
  throw Error(FormatMessage("JPEG error #%d", std::to_string(code)), text);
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
  Decompressor(const std::uint8_t* data, std::size_t size) {
    Info_.err = InstallErrorManager(Errors_);
    Open(data, size);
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

  [[noreturn]] void Fail() { Fail(Info_.err->msg_code); }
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

  ErrorManager Errors_;
  DecompressStruct Struct_;
  jpeg_decompress_struct& Info_ = Struct_.Info;
};

// Reads the header and refuses sizes the program does not take, before anything is allocated.
void ReadCheckedHeader(Decompressor& decoder) {
  decoder.ReadHeader();
  const auto& info = decoder.Info();
  const std::int64_t pixels = static_cast<std::int64_t>(info.image_width) * info.image_height;
  if (pixels > MaxPixels) decoder.Fail(JERR_IMAGE_TOO_BIG);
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

class Compressor {
 public:
  explicit Compressor(std::vector<std::uint8_t>& out) {
    Info_.err = InstallErrorManager(Errors_);
    Destination_.Out = &out;
    Destination_.Pub.init_destination = OnInitDestination;
    Destination_.Pub.empty_output_buffer = OnEmptyOutputBuffer;
    Destination_.Pub.term_destination = OnTermDestination;
    Open();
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
  void Open() {
    if (setjmp(Errors_.Jump)) Fail();
    jpeg_create_compress(&Info_);
    Info_.dest = &Destination_.Pub;
  }

  [[noreturn]] void Fail() { ThrowJpegError(reinterpret_cast<j_common_ptr>(&Info_), Info_.err->msg_code); }

  ErrorManager Errors_;
  VectorDestination Destination_;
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

Bitmap DecodeJpeg(const std::uint8_t* data, std::size_t size) {
  Decompressor decoder(data, size);
  ReadCheckedHeader(decoder);
  auto& info = decoder.Info();
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  decoder.Start();
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  Bitmap bitmap = Bitmap::Uninitialized(width, height);
  if (!cmyk) {
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = bitmap.Row(y);
    while (info.output_scanline < info.output_height) {
      const JDIMENSION next = info.output_scanline;
      if (decoder.ReadRows(rows.data() + next, info.output_height - next) == 0) decoder.Fail(JERR_INPUT_EOF);
    }
  } else {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(width) * 4);
    JSAMPROW row = buffer.data();
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
      const int y = static_cast<int>(info.output_scanline);
      if (decoder.ReadRows(&row, 1) == 0) decoder.Fail(JERR_INPUT_EOF);
      CmykRowToRgb(buffer.data(), bitmap.Row(y), width, inverted);
    }
  }
  decoder.Finish();
  return bitmap;
}

void JpegImage::LoadFromFile(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  Decompressor decoder(data.data(), data.size());
  ReadCheckedHeader(decoder);
  const bool progressive = decoder.HasMultipleScans();
  Width_ = static_cast<int>(decoder.Info().image_width);
  Height_ = static_cast<int>(decoder.Info().image_height);
  Settings_.Progressive = progressive;
  Data_ = std::move(data);
  Pixels_.reset();
}

void JpegImage::Assign(const Bitmap& bitmap) { Assign(Bitmap(bitmap)); }

void JpegImage::Assign(Bitmap&& bitmap) {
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
    Pixels_ = std::make_shared<Bitmap>(DecodeJpeg(Data_.data(), Data_.size()));
  }
  return *Pixels_;
}

}  // namespace tarvik
