/*
 * Gives the fuzz entries a temporary folder, file writes that abort on failure, and reads of
 * picture headers and JPEG coefficients made apart from the program's own readers. The JPEG probes
 * share an error manager whose fatal handler jumps back into the probe, so bad data yields 0 or
 * nullopt where libjpeg's standard handler would exit the process. Broken prints and aborts, which
 * skips static destructors, so the scratch folder then stays on disk.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace tarvik::fuzz {
namespace {

// Owns the folder and deletes it with itself; a copy would delete it a second time, hence no
// copying.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvik-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) Broken("cannot make the scratch folder", pattern);
    Path_ = pattern + "/";
  }
  ~Scratch() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

// Pub must stay the first member: libjpeg hands back a pointer to it, which ProbeFatal casts to
// the whole struct to reach Jump.
struct ProbeErrors {
  jpeg_error_mgr Pub{};
  std::jmp_buf Jump{};
};

void ProbeFatal(j_common_ptr info) { std::longjmp(reinterpret_cast<ProbeErrors*>(info->err)->Jump, 1); }
void ProbeQuiet(j_common_ptr) {}
void ProbeEmit(j_common_ptr, int) {}

}  // namespace

std::int64_t DeclaredBmpPixels(const std::uint8_t* data, std::size_t size) {
  // 26 bytes cover the furthest field read, the height at offsets 22 to 25.
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return 0;
  const auto u16 = [data](std::size_t at) { return std::int64_t{data[at]} | std::int64_t{data[at + 1]} << 8; };
  const auto i32 = [data](std::size_t at) {
    const std::uint32_t v = static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                            static_cast<std::uint32_t>(data[at + 2]) << 16 |
                            static_cast<std::uint32_t>(data[at + 3]) << 24;
    return std::int64_t{static_cast<std::int32_t>(v)};
  };
  // A header size of 12 marks the old core header, with 16-bit sizes at 18 and 20; otherwise they
  // are signed 32-bit values at 18 and 22.
  const bool core = data[14] == 12 && data[15] == 0 && data[16] == 0 && data[17] == 0;
  const std::int64_t width = core ? u16(18) : i32(18);
  const std::int64_t height = core ? u16(20) : i32(22);
  // A negative height marks rows stored top down. In 64 bits even -2^31 can be negated, and the
  // largest product, 2^62, fits.
  return (width < 0 ? -width : width) * (height < 0 ? -height : height);
}

namespace {

// A fatal error jumps back to the probe; nothing is printed.
void InstallProbe(jpeg_decompress_struct& info, ProbeErrors& errors) {
  // jpeg_std_error fills in every handler, so the replacements must follow it.
  info.err = jpeg_std_error(&errors.Pub);
  errors.Pub.error_exit = ProbeFatal;
  errors.Pub.output_message = ProbeQuiet;
  errors.Pub.emit_message = ProbeEmit;
}

}  // namespace

std::int64_t DeclaredJpegPixels(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct info{};
  ProbeErrors errors;
  InstallProbe(info, errors);
  // Volatile, because a plain local changed after setjmp has no defined value once longjmp
  // returns.
  volatile std::int64_t pixels = 0;
  if (setjmp(errors.Jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    pixels = static_cast<std::int64_t>(info.image_width) * info.image_height;
  }
  // Reached after a jump as well; info starts zeroed, so this also works if creation itself
  // failed.
  jpeg_destroy_decompress(&info);
  return pixels;
}

std::optional<JpegCoefficients> ReadJpegCoefficients(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct info{};
  ProbeErrors errors;
  InstallProbe(info, errors);
  // Filled only between libjpeg's calls, so a jump out of one leaves it whole.
  JpegCoefficients read;
  volatile bool done = false;
  if (setjmp(errors.Jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      JpegCoefficients::Component& out = read.Components.emplace_back();
      // Sizes are per component: a 16 by 16 picture with chroma halved both ways gives 2 by 2 luma
      // blocks (256 values) and one block (64 values) for each chroma component.
      out.WidthInBlocks = static_cast<int>(component.width_in_blocks);
      out.HeightInBlocks = static_cast<int>(component.height_in_blocks);
      for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
        JBLOCKARRAY blocks =
            info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, FALSE);
        for (JDIMENSION col = 0; col < component.width_in_blocks; ++col)
          out.Values.insert(out.Values.end(), blocks[0][col], blocks[0][col] + DCTSIZE2);
      }
    }
    done = true;
  }
  jpeg_destroy_decompress(&info);
  // A jump midway leaves read partly filled, so only done tells a complete result.
  if (!done) return std::nullopt;
  return read;
}

void Broken(std::string_view what, std::string_view detail) {
  // The precision bounds the print, as a string_view need not end in a NUL.
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

const std::string& ScratchFolder() {
  static const Scratch scratch;
  return scratch.Path();
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, since a full disk may show only when the buffer is flushed.
  out.close();
  if (!out) Broken("cannot write a scratch file", path);
}

}  // namespace tarvik::fuzz
