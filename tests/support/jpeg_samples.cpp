/*
 * Builds JPEG and EXIF test inputs in memory and decodes JPEG bytes back into a Bitmap.
 * EncodeSample drives libjpeg directly, so a test can choose sampling, progressive or arithmetic
 * coding and markers. MakeExif writes a small TIFF structure in either byte order, and its result
 * can serve as the Exif field of a SampleCoding.
 */
#include "support/jpeg_samples.h"

#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "imaging/jpeg_image.h"

namespace tarvik::test {

std::string EncodeSample(const Bitmap& pixels, const SampleCoding& coding) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(pixels.Width());
  info.image_height = static_cast<JDIMENSION>(pixels.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and fills in every other parameter. The quality,
  // sampling, progression and arithmetic settings must therefore come after it, or they would be
  // overwritten.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, coding.Quality, TRUE);
  // Only the ratio to the other components matters: with 2 x 2 here and 1 x 1 there, one chroma
  // sample covers four pixels.
  info.comp_info[0].h_samp_factor = coding.H;
  info.comp_info[0].v_samp_factor = coding.V;
  for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  if (coding.Progressive) jpeg_simple_progression(&info);
  info.arith_code = coding.Arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  // libjpeg takes extra markers only after jpeg_start_compress and before the first scanline.
  if (!coding.Exif.empty()) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, coding.Exif.data(), static_cast<unsigned>(coding.Exif.size()));
  }
  if (!coding.Icc.empty()) jpeg_write_icc_profile(&info, coding.Icc.data(), static_cast<unsigned>(coding.Icc.size()));
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.Row(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The library allocated this buffer with malloc and set the final size in jpeg_finish_compress,
  // so the bytes are copied first and the buffer is then released with free.
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

std::vector<std::uint8_t> MakeExif(int orientation, bool bigEndian, int pixelX, int pixelY) {
  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  // Both writers append at the end, and put32 orders its halves to match put16: 8 becomes 08 00 00
  // 00 in little-endian and 00 00 00 08 in big-endian.
  const auto put16 = [&](std::uint32_t v) {
    if (bigEndian) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  const auto put32 = [&](std::uint32_t v) {
    if (bigEndian) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF);
      put16(v >> 16);
    }
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    put16(tag);
    put16(type);
    put32(1);
    // A SHORT sits in the first two bytes of the four-byte value field whatever the byte order, so
    // the padding follows it.
    if (type == 3) {
      put16(value);
      put16(0);
    } else {
      put32(value);
    }
  };
  out.push_back(bigEndian ? 'M' : 'I');
  out.push_back(bigEndian ? 'M' : 'I');
  put16(42);
  put32(8);
  // The count also fixes where the second directory starts. With orientation and pixelX both above
  // 0 it is 3, so the offset is 8 + 2 + 36 + 4 = 50, measured from the byte order mark and not
  // from the "Exif" prefix.
  const int count = (orientation > 0 ? 1 : 0) + (pixelX > 0 ? 1 : 0) + 1;  // and a Make tag
  put16(static_cast<std::uint32_t>(count));
  entry(0x010F, 2, 0x00435A41);  // "AZC" inline: a tag that must come through untouched
  if (orientation > 0) entry(0x0112, 3, static_cast<std::uint32_t>(orientation));
  // The Exif IFD follows the first IFD and its next-IFD link.
  if (pixelX > 0) entry(0x8769, 4, static_cast<std::uint32_t>(8 + 2 + 12 * count + 4));
  // No further directory is linked; these are the last four bytes counted in the offset above.
  put32(0);
  if (pixelX > 0) {
    put16(2);
    entry(0xA002, 3, static_cast<std::uint32_t>(pixelX));
    entry(0xA003, 3, static_cast<std::uint32_t>(pixelY));
    put32(0);
  }
  return out;
}

Bitmap DecodeBytes(const std::string& jpeg) {
  return DecodeJpeg(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace tarvik::test
