#include "imaging/jpeg_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <tuple>
#include <utility>

#include "imaging/jpeg_lib.h"
#include "imaging/orientation.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {

using jpeglib::Compressor;
using jpeglib::CopyCoding;
using jpeglib::Decompressor;

namespace {

// One component's block rows, each a pointer into libjpeg's arrays, which stay in memory whole.
struct BlockRows {
  int H = 1;
  int V = 1;
  int Wide = 0;  // blocks in a row, padded to whole iMCUs
  int High = 0;
  std::vector<JBLOCKROW> Rows;
};

int DivRoundUp(int a, int b) { return (a + b - 1) / b; }

// The padded block size of a component of a picture of width x height.
BlockRows PaddedSize(const JpegCoding& coding, std::size_t component, int width, int height) {
  BlockRows rows;
  rows.H = coding.Components[component].H;
  rows.V = coding.Components[component].V;
  rows.Wide = rows.H * DivRoundUp(width, coding.McuWidth());
  rows.High = rows.V * DivRoundUp(height, coding.McuHeight());
  return rows;
}

// An upright copy of blocks turned by a transposing orientation has its sampling factors and
// tables transposed with them; the tables are the encoder's own copies.
void TransposeCoding(jpeg_compress_struct& info) {
  for (int c = 0; c < info.num_components; ++c)
    std::swap(info.comp_info[c].h_samp_factor, info.comp_info[c].v_samp_factor);
  for (JQUANT_TBL* table : info.quant_tbl_ptrs) {
    if (!table) continue;
    for (int v = 0; v < DCTSIZE; ++v) {
      for (int u = 0; u < v; ++u) std::swap(table->quantval[v * DCTSIZE + u], table->quantval[u * DCTSIZE + v]);
    }
  }
}

// Where each coefficient of an upright block comes from in the stored one, and whether it is
// negated: a frequency odd along an axis that runs backwards changes sign.
struct CoefficientTurn {
  std::array<std::uint8_t, DCTSIZE2> From{};
  std::array<bool, DCTSIZE2> Negate{};
};

CoefficientTurn TurnOfCoefficients(int orientation) {
  const bool swap = OrientationSwapsAxes(orientation);
  const bool xReversed = UprightXAxis(orientation).Reversed;
  const bool yReversed = UprightYAxis(orientation).Reversed;
  CoefficientTurn turn;
  for (int v = 0; v < DCTSIZE; ++v) {
    for (int u = 0; u < DCTSIZE; ++u) {
      const auto k = static_cast<std::size_t>(v * DCTSIZE + u);
      turn.From[k] = static_cast<std::uint8_t>(swap ? u * DCTSIZE + v : v * DCTSIZE + u);
      turn.Negate[k] = (xReversed && u % 2 == 1) != (yReversed && v % 2 == 1);
    }
  }
  return turn;
}

// The upright place of a stored rectangle inside a stored picture of width x height.
Rect StoredRectToUpright(const Rect& stored, int orientation, int width, int height) {
  Rect upright;
  const auto place = [&](const StoredAxis& axis, int& from, int& to) {
    const int length = axis.AlongStoredX ? width : height;
    from = axis.AlongStoredX ? stored.Left : stored.Top;
    to = axis.AlongStoredX ? stored.Right : stored.Bottom;
    if (axis.Reversed) std::tie(from, to) = std::pair(length - to, length - from);
  };
  place(UprightXAxis(orientation), upright.Left, upright.Right);
  place(UprightYAxis(orientation), upright.Top, upright.Bottom);
  return upright;
}

// Whether new block arrays are cleared first, or left for a copy that fills every block.
enum class NewBlocks { Unset, Zeroed };

// Whether rows taken from block arrays are written or only read.
enum class BlockAccess { Read, Write };

// Asks the encoder's memory for block arrays of the picture's padded size, realised now.
std::vector<jvirt_barray_ptr> RequestArrays(Compressor& encoder, const std::vector<BlockRows>& sizes,
                                            NewBlocks blocks) {
  auto& info = encoder.Info();
  std::vector<jvirt_barray_ptr> arrays(sizes.size());
  encoder.Step([&] {
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      arrays[c] = (*info.mem->request_virt_barray)(
          reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, blocks == NewBlocks::Zeroed ? TRUE : FALSE,
          static_cast<JDIMENSION>(sizes[c].Wide), static_cast<JDIMENSION>(sizes[c].High),
          static_cast<JDIMENSION>(sizes[c].V));
    }
    (*info.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&info));
  });
  return arrays;
}

// Row pointers of realised arrays that are wholly in memory. Rows are taken in order, as
// libjpeg wants arrays that are written to be filled.
template <typename Info>
void TakeRows(Info& info, std::vector<BlockRows>& sizes, jvirt_barray_ptr* arrays, BlockAccess access,
              Decompressor* decoder, Compressor* encoder) {
  const auto take = [&] {
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      sizes[c].Rows.resize(static_cast<std::size_t>(sizes[c].High));
      for (int y = 0; y < sizes[c].High; ++y) {
        sizes[c].Rows[static_cast<std::size_t>(y)] = (*info.mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(&info), arrays[c], static_cast<JDIMENSION>(y), 1,
            access == BlockAccess::Write ? TRUE : FALSE)[0];
      }
    }
  };
  if (decoder) decoder->Step(take);
  if (encoder) encoder->Step(take);
}

// A table slot redefined after the scans that used it (a stray DQT before the end) no longer
// holds what the blocks were coded with: it takes back the table its components were decoded
// with, where they all agree, as a file's header gives it before its first scan. Where they
// differ, libjpeg refuses the copy ("multiple use of quantization table").
void RestoreScanTables(jpeg_decompress_struct& info) {
  for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
    JQUANT_TBL* table = info.quant_tbl_ptrs[slot];
    const JQUANT_TBL* used = nullptr;
    bool agree = true;
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      if (component.quant_tbl_no != slot || !component.quant_table) continue;
      if (used && !std::equal(std::begin(used->quantval), std::end(used->quantval),
                              std::begin(component.quant_table->quantval))) {
        agree = false;
      }
      used = component.quant_table;
    }
    if (table && used && agree) std::copy(std::begin(used->quantval), std::end(used->quantval), table->quantval);
  }
}

// The decoder's arrays accessed through libjpeg's own memory manager, each new row of a file of
// one scan first checked for arithmetic data ended by a marker (CheckArithmeticEnd).
struct ArithmeticWatch {
  Decompressor* Decoder;
  JBLOCKARRAY (*Access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean);
  std::exception_ptr Failure;
};

JBLOCKARRAY WatchedAccess(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION rows,
                          boolean writable) {
  auto& watch = *static_cast<ArithmeticWatch*>(info->client_data);
  if (writable) {
    try {
      watch.Decoder->CheckArithmeticEnd();
    } catch (...) {
      watch.Failure = std::current_exception();
      ERREXIT(info, JERR_INPUT_EOF);
    }
  }
  return watch.Access(info, array, start, rows, writable);
}

// Every block a copy would write (CheckCodableBlocks).
void CheckCodable(const std::vector<BlockRows>& components, const std::string& name) {
  for (std::size_t c = 0; c < components.size(); ++c) {
    const BlockRows& rows = components[c];
    for (int y = 0; y < rows.High; ++y) {
      jpeglib::CheckCodableBlocks(rows.Rows[static_cast<std::size_t>(y)], rows.Wide, name, static_cast<int>(c), y);
    }
  }
}

void CheckOnBlocks(const JpegCoding& coding, const Rect& rect, int width, int height) {
  const bool fits = rect.Left >= 0 && rect.Top >= 0 && rect.Left < rect.Right && rect.Top < rect.Bottom &&
                    rect.Right <= width && rect.Bottom <= height;
  const auto onBound = [](int at, int unit, int edge) { return at % unit == 0 || at == edge; };
  if (!fits || rect.Left % coding.McuWidth() != 0 || rect.Top % coding.McuHeight() != 0 ||
      !onBound(rect.Right, coding.McuWidth(), width) || !onBound(rect.Bottom, coding.McuHeight(), height)) {
    throw Error("JPEG blocks asked off their bounds");
  }
}

}  // namespace

struct JpegBlocks::State {
  State(const std::uint8_t* data, std::size_t size, std::string name) : Decoder(data, size, std::move(name)) {}
  Decompressor Decoder;
  JpegCoding Coding;
  JpegMetadata Metadata;
  std::vector<BlockRows> Components;
};

JpegBlocks::JpegBlocks(const std::uint8_t* data, std::size_t size, std::string name, const ReadLimits& limits)
    : State_(std::make_unique<State>(data, size, name)) {
  Decompressor& decoder = State_->Decoder;
  jpeglib::ReadCheckedHeader(decoder, data, size);
  decoder.CheckHeldCoefficients(static_cast<std::int64_t>(size), limits);
  const bool progressive = decoder.HasMultipleScans();
  // Blocks serve a cut or a stick: data that stops at a marker ends there, as for their pixels.
  decoder.SetFailOn(jpeglib::JpegFailOn::TruncatedOrMarker);
  State_->Metadata = decoder.ReadMetadata();
  auto& info = decoder.Info();
  // The arithmetic data's end is watched row by row, as a decode by rows watches it.
  ArithmeticWatch watch{&decoder, info.mem->access_virt_barray, nullptr};
  info.client_data = &watch;
  info.mem->access_virt_barray = WatchedAccess;
  jvirt_barray_ptr* arrays = nullptr;
  try {
    arrays = decoder.Step([&] { return jpeg_read_coefficients(&info); });
  } catch (...) {
    if (watch.Failure) std::rethrow_exception(watch.Failure);
    throw;
  }
  info.mem->access_virt_barray = watch.Access;
  RestoreScanTables(info);
  State_->Coding = jpeglib::CodingOf(info, State_->Metadata.Orientation, progressive);
  const JpegCoding& coding = State_->Coding;
  for (std::size_t c = 0; c < coding.Components.size(); ++c) {
    State_->Components.push_back(PaddedSize(coding, c, coding.StoredWidth, coding.StoredHeight));
  }
  TakeRows(info, State_->Components, arrays, BlockAccess::Read, &decoder, nullptr);
  CheckCodable(State_->Components, name);
}

std::unique_ptr<JpegBlocks> JpegBlocks::ReadFile(const std::string& path, const ReadLimits& limits) {
  return ReadFile(ReadableFile(path), limits);
}

std::unique_ptr<JpegBlocks> JpegBlocks::ReadFile(ReadableFile file, const ReadLimits& limits) {
  const std::vector<std::uint8_t> data = file.ReadAllBytes();
  return NamingFile(file.Path(),
                    [&] { return std::make_unique<JpegBlocks>(data.data(), data.size(), file.Path(), limits); });
}

JpegBlocks::~JpegBlocks() = default;

const JpegCoding& JpegBlocks::Coding() const { return State_->Coding; }
const JpegMetadata& JpegBlocks::Metadata() const { return State_->Metadata; }

int JpegBlocks::Width() const {
  const JpegCoding& c = State_->Coding;
  return c.Orientation >= 5 && c.Orientation <= 8 ? c.StoredHeight : c.StoredWidth;
}

int JpegBlocks::Height() const {
  const JpegCoding& c = State_->Coding;
  return c.Orientation >= 5 && c.Orientation <= 8 ? c.StoredWidth : c.StoredHeight;
}

bool JpegBlocks::TurnsExactly(const Rect& stored) const {
  const JpegCoding& coding = State_->Coding;
  const auto leadsWhole = [&](const StoredAxis& axis) {
    if (!axis.Reversed) return true;
    return axis.AlongStoredX ? stored.Right % coding.McuWidth() == 0 : stored.Bottom % coding.McuHeight() == 0;
  };
  return leadsWhole(UprightXAxis(coding.Orientation)) && leadsWhole(UprightYAxis(coding.Orientation));
}

bool JpegBlocks::CodesPixels() const {
  const int space = State_->Coding.ColourSpace;
  return space == JCS_YCbCr || space == JCS_GRAYSCALE || space == JCS_RGB;
}

JpegCoding JpegBlocks::UprightCoding() const {
  JpegCoding coding = State_->Coding;
  coding.Orientation = 1;
  if (!OrientationSwapsAxes(State_->Coding.Orientation)) return coding;
  std::swap(coding.StoredWidth, coding.StoredHeight);
  std::swap(coding.MaxH, coding.MaxV);
  for (JpegCoding::Component& component : coding.Components) {
    std::swap(component.H, component.V);
    for (int v = 0; v < DCTSIZE; ++v) {
      for (int u = 0; u < v; ++u) {
        std::swap(component.Quantisation[static_cast<std::size_t>(v * DCTSIZE + u)],
                  component.Quantisation[static_cast<std::size_t>(u * DCTSIZE + v)]);
      }
    }
  }
  return coding;
}

template <typename Destination>
void JpegBlocks::WriteBlocks(Destination& out, const Rect& stored, const JpegMarkers& markers, Turn turn) const {
  const JpegCoding& coding = State_->Coding;
  CheckOnBlocks(coding, stored, coding.StoredWidth, coding.StoredHeight);
  const int orientation = turn == Turn::Upright ? NormalOrientation(coding.Orientation) : 1;
  if (orientation != 1 && !TurnsExactly(stored)) throw Error("JPEG blocks turned off their bounds");
  const bool swap = OrientationSwapsAxes(orientation);
  const JpegCoding partCoding = orientation == 1 ? coding : UprightCoding();
  const int width = swap ? stored.Height() : stored.Width();
  const int height = swap ? stored.Width() : stored.Height();
  Compressor encoder(out);
  // Only read here: libjpeg keeps no state of its own in a source's parameters or arrays.
  auto& source = const_cast<jpeg_decompress_struct&>(State_->Decoder.Info());
  CopyCoding(encoder, source, width, height);
  auto& info = encoder.Info();
  if (swap) TransposeCoding(info);
  std::vector<BlockRows> sizes;
  for (std::size_t c = 0; c < partCoding.Components.size(); ++c) {
    sizes.push_back(PaddedSize(partCoding, c, width, height));
  }
  std::vector<jvirt_barray_ptr> arrays = RequestArrays(encoder, sizes, NewBlocks::Unset);
  encoder.Step([&] { jpeg_write_coefficients(&info, arrays.data()); });
  TakeRows(info, sizes, arrays.data(), BlockAccess::Write, nullptr, &encoder);
  const CoefficientTurn coefficients = TurnOfCoefficients(orientation);
  const StoredAxis xAxis = UprightXAxis(orientation);
  const StoredAxis yAxis = UprightYAxis(orientation);
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    const BlockRows& from = State_->Components[c];
    const BlockRows& to = sizes[c];
    const int x0 = stored.Left / coding.McuWidth() * from.H;
    const int y0 = stored.Top / coding.McuHeight() * from.V;
    if (orientation == 1) {
      const int count = std::clamp(from.Wide - x0, 0, to.Wide);
      for (int y = 0; y < to.High; ++y) {
        JBLOCKROW row = to.Rows[static_cast<std::size_t>(y)];
        const int sy = y0 + y;
        const int copied = sy < from.High ? count : 0;
        if (copied > 0)
          std::memcpy(row, from.Rows[static_cast<std::size_t>(sy)] + x0,
                      sizeof(JBLOCK) * static_cast<std::size_t>(copied));
        if (copied < to.Wide) std::memset(row + copied, 0, sizeof(JBLOCK) * static_cast<std::size_t>(to.Wide - copied));
      }
      continue;
    }
    // Turned while copied: each upright block is read from its stored place, no copy between.
    for (int y = 0; y < to.High; ++y) {
      JBLOCKROW row = to.Rows[static_cast<std::size_t>(y)];
      const int along = yAxis.Reversed ? to.High - 1 - y : y;
      for (int x = 0; x < to.Wide; ++x) {
        const int across = xAxis.Reversed ? to.Wide - 1 - x : x;
        const int sx = x0 + (xAxis.AlongStoredX ? across : along);
        const int sy = y0 + (xAxis.AlongStoredX ? along : across);
        JCOEF* block = row[x];
        if (sx >= from.Wide || sy >= from.High) {
          std::memset(block, 0, sizeof(JBLOCK));
          continue;
        }
        const JCOEF* in = from.Rows[static_cast<std::size_t>(sy)][sx];
        for (std::size_t k = 0; k < DCTSIZE2; ++k) {
          const JCOEF value = in[coefficients.From[k]];
          block[k] = coefficients.Negate[k] ? static_cast<JCOEF>(-value) : value;
        }
      }
    }
  }
  encoder.WriteMarkers(markers);
  encoder.Finish();
}

void JpegBlocks::WriteRect(AtomicFileWriter& out, const Rect& stored, const JpegMarkers& markers, Turn turn) const {
  WriteBlocks(out, stored, markers, turn);
}

void JpegBlocks::WriteRectFromPixels(AtomicFileWriter& out, const Rect& stored, const JpegMarkers& markers) const {
  const JpegCoding& coding = State_->Coding;
  CheckOnBlocks(coding, stored, coding.StoredWidth, coding.StoredHeight);
  if (!CodesPixels()) throw Error("JPEG blocks of this colour space cannot be coded from pixels");
  // An iMCU around the rectangle gives its edge pixels the neighbours they blend with in the
  // whole picture's decode (chroma upsampling), so they come out as there.
  const Rect around{std::max(0, stored.Left - coding.McuWidth()), std::max(0, stored.Top - coding.McuHeight()),
                    std::min(coding.StoredWidth, stored.Right + coding.McuWidth()),
                    std::min(coding.StoredHeight, stored.Bottom + coding.McuHeight())};
  std::vector<std::uint8_t> bytes;
  WriteBlocks(bytes, around, {}, Turn::Stored);
  const int orientation = NormalOrientation(coding.Orientation);
  const Bitmap upright = OrientUpright(DecodeJpeg(bytes.data(), bytes.size()), orientation);
  bytes = {};
  const Rect inner = StoredRectToUpright(
      {stored.Left - around.Left, stored.Top - around.Top, stored.Right - around.Left, stored.Bottom - around.Top},
      orientation, around.Width(), around.Height());
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(inner.Height()));
  for (int y = 0; y < inner.Height(); ++y) {
    rows[static_cast<std::size_t>(y)] = upright.Row(inner.Top + y) + static_cast<std::size_t>(inner.Left) * 3;
  }
  Compressor encoder(out);
  auto& source = const_cast<jpeg_decompress_struct&>(State_->Decoder.Info());
  CopyCoding(encoder, source, inner.Width(), inner.Height());
  auto& info = encoder.Info();
  if (OrientationSwapsAxes(orientation)) TransposeCoding(info);
  // A step of 0 in the source's tables (its coefficient then counts for nothing) cannot divide
  // pixels: it becomes 1, which keeps such a part coded otherwise than the rest.
  for (JQUANT_TBL* table : info.quant_tbl_ptrs) {
    if (!table) continue;
    for (UINT16& step : table->quantval) step = std::max<UINT16>(step, 1);
  }
  encoder.Step([&] {
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_start_compress(&info, TRUE);
  });
  encoder.WriteMarkers(markers);
  encoder.WriteRows(const_cast<JSAMPARRAY>(rows.data()), static_cast<JDIMENSION>(rows.size()));
  encoder.Finish();
}

struct JpegBlockCanvas::State {
  Compressor Encoder;
  JpegCoding Coding;
  std::vector<BlockRows> Components;
  std::vector<jvirt_barray_ptr> Arrays;
  bool Written = false;
};

JpegBlockCanvas::JpegBlockCanvas(const JpegBlocks& model, int storedWidth, int storedHeight)
    : State_(std::make_unique<State>()) {
  State& state = *State_;
  state.Coding = model.Coding();
  state.Coding.StoredWidth = storedWidth;
  state.Coding.StoredHeight = storedHeight;
  auto& source = const_cast<jpeg_decompress_struct&>(model.State_->Decoder.Info());
  CopyCoding(state.Encoder, source, storedWidth, storedHeight);
  for (std::size_t c = 0; c < state.Coding.Components.size(); ++c) {
    state.Components.push_back(PaddedSize(state.Coding, c, storedWidth, storedHeight));
  }
  state.Arrays = RequestArrays(state.Encoder, state.Components, NewBlocks::Zeroed);
  TakeRows(state.Encoder.Info(), state.Components, state.Arrays.data(), BlockAccess::Write, nullptr, &state.Encoder);
}

JpegBlockCanvas::~JpegBlockCanvas() = default;

void JpegBlockCanvas::Paste(const JpegBlocks& part, int left, int top) {
  const State& state = *State_;
  const JpegCoding& coding = state.Coding;
  if (!part.Coding().SameBlocks(coding) || left < 0 || top < 0 || left % coding.McuWidth() != 0 ||
      top % coding.McuHeight() != 0) {
    throw Error("JPEG blocks pasted off their bounds");
  }
  for (std::size_t c = 0; c < state.Components.size(); ++c) {
    const BlockRows& from = part.State_->Components[c];
    const BlockRows& to = state.Components[c];
    const int x0 = left / coding.McuWidth() * to.H;
    const int y0 = top / coding.McuHeight() * to.V;
    const int count = std::min(from.Wide, to.Wide - x0);
    if (count <= 0) continue;
    for (int y = 0; y < from.High && y0 + y < to.High; ++y) {
      std::memcpy(to.Rows[static_cast<std::size_t>(y0 + y)] + x0, from.Rows[static_cast<std::size_t>(y)],
                  sizeof(JBLOCK) * static_cast<std::size_t>(count));
    }
  }
}

template <typename Destination>
void JpegBlockCanvas::WriteTo(Destination& out, const JpegMarkers& markers, bool progressive) {
  State& state = *State_;
  if (state.Written) throw Error("JPEG block canvas written twice");
  state.Written = true;
  state.Encoder.SetDestination(out);
  auto& info = state.Encoder.Info();
  state.Encoder.Step([&] {
    if (progressive) jpeg_simple_progression(&info);
    jpeg_write_coefficients(&info, state.Arrays.data());
  });
  state.Encoder.WriteMarkers(markers);
  state.Encoder.Finish();
}

void JpegBlockCanvas::Write(AtomicFileWriter& out, const JpegMarkers& markers, bool progressive) {
  WriteTo(out, markers, progressive);
}

std::vector<std::uint8_t> JpegBlockCanvas::Write(const JpegMarkers& markers, bool progressive) {
  std::vector<std::uint8_t> out;
  WriteTo(out, markers, progressive);
  return out;
}

}  // namespace tarvik
