/*
 * Reads a JPEG's quantised DCT coefficients through libjpeg without turning them into pixels, so
 * two files can be compared block by block with no rounding in between. ReadPlanes opens the
 * bytes, lets libjpeg load every coefficient, and copies each component into a Plane of its own.
 * The copies outlive the decompressor, whose arrays are released when it is destroyed.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace tarvik::test {

// One component's quantised blocks, in natural order, padded to whole iMCUs as libjpeg holds them.
struct Plane {
  int H = 1;
  int V = 1;
  int Wide = 0;
  int High = 0;
  std::vector<std::array<JCOEF, DCTSIZE2>> Blocks;
  std::array<JCOEF, DCTSIZE2>& At(int x, int y) {
    // Blocks lie row by row: with Wide 4, the block at x 1, y 2 has index 9. Nothing checks the
    // range, so x must stay below Wide and y below High.
    return Blocks[static_cast<std::size_t>(y) * static_cast<std::size_t>(Wide) + static_cast<std::size_t>(x)];
  }
  const std::array<JCOEF, DCTSIZE2>& At(int x, int y) const { return const_cast<Plane*>(this)->At(x, y); }
  // Equality covers sampling factors and padded sizes as well as coefficients, so planes with
  // different layouts never compare equal.
  bool operator==(const Plane&) const = default;
};

// The blocks of every component of a JPEG, read by libjpeg alone: what a copy without loss keeps.
inline std::vector<Plane> ReadPlanes(const std::string& bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  std::vector<Plane> planes;
  // Rounds up to whole iMCUs: 17 pixels at a largest factor of 2 give (17 + 15) / 16 = 2 columns,
  // so a component with H 2 is 4 blocks wide and one with H 1 is 2.
  const int mcuColumns = static_cast<int>((info.image_width + 8 * info.max_h_samp_factor - 1) /
                                          static_cast<unsigned>(8 * info.max_h_samp_factor));
  const int mcuRows = static_cast<int>((info.image_height + 8 * info.max_v_samp_factor - 1) /
                                       static_cast<unsigned>(8 * info.max_v_samp_factor));
  for (int c = 0; c < info.num_components; ++c) {
    Plane plane;
    plane.H = info.comp_info[c].h_samp_factor;
    plane.V = info.comp_info[c].v_samp_factor;
    plane.Wide = plane.H * mcuColumns;
    plane.High = plane.V * mcuRows;
    plane.Blocks.resize(static_cast<std::size_t>(plane.Wide) * static_cast<std::size_t>(plane.High));
    for (int y = 0; y < plane.High; ++y) {
      // Asks for one block row at a time, and FALSE says that it will only be read.
      JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c],
                                                        static_cast<JDIMENSION>(y), 1, FALSE);
      for (int x = 0; x < plane.Wide; ++x) std::copy(row[0][x], row[0][x] + DCTSIZE2, plane.At(x, y).begin());
    }
    planes.push_back(std::move(plane));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return planes;
}

}  // namespace tarvik::test
