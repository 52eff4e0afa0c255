#include "imaging/jpeg_lib.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "imaging/exif.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::jpeglib {
namespace {

void OnFatalError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->Jump, 1); }

void OnOutputMessage(j_common_ptr) {}

void OnEmitMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(info->err)->Warnings;
}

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

// jpeg_read_icc_profile hands over a buffer from malloc.
struct MallocFree {
  void operator()(JOCTET* p) const { std::free(p); }
};

}  // namespace

jpeg_error_mgr* InstallErrorManager(ErrorManager& manager) {
  jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = OnFatalError;
  manager.Pub.output_message = OnOutputMessage;
  manager.Pub.emit_message = OnEmitMessage;
  return &manager.Pub;
}

void ThrowJpegError(j_common_ptr info, int code) {
  char text[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, text);
  throw Error(FormatMessage("JPEG error #%d", std::to_string(code)), text);
}

Decompressor::Decompressor(const std::uint8_t* data, std::size_t size) {
  Info_.err = InstallErrorManager(Errors_);
  Step([&] {
    jpeg_create_decompress(&Info_);
    jpeg_mem_src(&Info_, data, static_cast<unsigned long>(size));
  });
}

Decompressor::Decompressor(jpeg_source_mgr& source) {
  Info_.err = InstallErrorManager(Errors_);
  Step([&] { jpeg_create_decompress(&Info_); });
  Info_.src = &source;
}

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

JDIMENSION Decompressor::ReadRows(JSAMPARRAY rows, JDIMENSION count) {
  return Step([&] { return jpeg_read_scanlines(&Info_, rows, count); });
}

void Decompressor::Finish() {
  Step([&] { jpeg_finish_decompress(&Info_); });
}

void Decompressor::Fail(int code) {
  Info_.err->msg_code = code;
  ThrowJpegError(reinterpret_cast<j_common_ptr>(&Info_), code);
}

JpegMetadata Decompressor::ReadMetadata() {
  JpegMetadata metadata;
  for (jpeg_saved_marker_ptr marker = Info_.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && IsExifBlock(marker->data, marker->data_length)) {
      metadata.Exif.assign(marker->data, marker->data + marker->data_length);
      metadata.Orientation = ExifOrientation(marker->data, marker->data_length);
      break;
    }
  }
  // A profile with a chunk missing or repeated is dropped (libjpeg warns and gives none).
  JOCTET* icc = nullptr;
  unsigned int length = 0;
  if (Step([&] { return jpeg_read_icc_profile(&Info_, &icc, &length); })) {
    const std::unique_ptr<JOCTET, MallocFree> owned(icc);
    metadata.Icc.assign(icc, icc + length);
  }
  return metadata;
}

void ReadCheckedHeader(Decompressor& decoder) {
  decoder.ReadHeader();
  const auto& info = decoder.Info();
  const std::int64_t pixels = static_cast<std::int64_t>(info.image_width) * info.image_height;
  if (pixels > MaxPixels) decoder.Fail(JERR_IMAGE_TOO_BIG);
}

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
    if (table) std::copy(std::begin(table->quantval), std::end(table->quantval), out.Quantisation.begin());
    coding.Components.push_back(out);
  }
  coding.MaxH = info.max_h_samp_factor;
  coding.MaxV = info.max_v_samp_factor;
  return coding;
}

Compressor::Compressor() {
  Info_.err = InstallErrorManager(Errors_);
  Step([&] { jpeg_create_compress(&Info_); });
}

void Compressor::SetDestination(std::vector<std::uint8_t>& out) {
  Destination_.Out = &out;
  Destination_.Pub.init_destination = OnInitDestination;
  Destination_.Pub.empty_output_buffer = OnEmptyOutputBuffer;
  Destination_.Pub.term_destination = OnTermDestination;
  Info_.dest = &Destination_.Pub;
}

void Compressor::SetDestination(AtomicFileWriter& out) {
  File_ = std::make_unique<FileDestination>();
  File_->Out = &out;
  File_->Pub.init_destination = OnInitFileDestination;
  File_->Pub.empty_output_buffer = OnEmptyFileBuffer;
  File_->Pub.term_destination = OnTermFileDestination;
  Info_.dest = &File_->Pub;
}

void Compressor::WriteNextRows(JSAMPARRAY rows, JDIMENSION count) {
  Step([&] {
    JDIMENSION done = 0;
    while (done < count) done += jpeg_write_scanlines(&Info_, rows + done, count - done);
  });
}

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
  if (!markers.Icc.empty()) {
    Step([&] {
      jpeg_write_icc_profile(&Info_, markers.Icc.data(), static_cast<unsigned int>(markers.Icc.size()));
    });
  }
}

void Compressor::Finish() {
  Step([&] { jpeg_finish_compress(&Info_); });
}

void Compressor::Fail() {
  if (File_ && File_->Failure) std::rethrow_exception(File_->Failure);
  ThrowJpegError(reinterpret_cast<j_common_ptr>(&Info_), Info_.err->msg_code);
}

}  // namespace tarvik::jpeglib
