#include "imaging/webp_codec.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/exif.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"

namespace tarvik {
namespace {

constexpr const char* InvalidWebp = "WebP image is not valid";
// The encoder's limit on either side.
constexpr int MaxWebpSide = WEBP_MAX_DIMENSION;
// More than any picture of the format takes: 16383 x 16383 RGBA is 1 GiB raw, and lossless
// data of noise stays near that. A larger file is refused before it is read into memory.
constexpr std::int64_t MaxWebpFileBytes = std::int64_t{3} << 29;
constexpr const char* MaxWebpFileText = "the file is larger than 1.5 GB, more than a WebP picture takes";
constexpr std::size_t RiffHeaderBytes = 12;
constexpr std::size_t ChunkHeaderBytes = 8;
constexpr std::uint8_t ExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
// Lossless coding effort: libwebp's default lossless preset. Measured on a 1250x833 photo, a
// 512x512 photo and a 1600x1200 screen picture: method 0 gives files 15 to 100 % larger, method 6
// at quality 100 saves 1 to 4 % for 10 to 40 times the time.
constexpr int LosslessMethod = 4;
constexpr float LosslessQuality = 75;
constexpr int LossyMethod = 4;

[[noreturn]] void Invalid(const std::string& detail) { throw Error(InvalidWebp, detail); }

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string DecodeProblem(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: throw Error("Out of memory", "the WebP decoder could not allocate its memory");
    case VP8_STATUS_INVALID_PARAM: return "the decoder refused its parameters";
    case VP8_STATUS_BITSTREAM_ERROR: return "the coded picture is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the coded picture uses a feature the decoder does not know";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the coded picture ends early";
    default: return "the decoder failed (status " + std::to_string(static_cast<int>(status)) + ")";
  }
}

struct DemuxerDelete {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using DemuxerPtr = std::unique_ptr<WebPDemuxer, DemuxerDelete>;

// The first chunk of a kind, released with its owner.
class FirstChunk {
 public:
  FirstChunk(const WebPDemuxer* demuxer, const char* fourcc)
      : Found_(WebPDemuxGetChunk(demuxer, fourcc, 1, &Iter_) != 0) {}
  ~FirstChunk() { WebPDemuxReleaseChunkIterator(&Iter_); }
  FirstChunk(const FirstChunk&) = delete;
  FirstChunk& operator=(const FirstChunk&) = delete;

  bool Found() const { return Found_ && Iter_.chunk.size > 0; }
  const std::uint8_t* Data() const { return Iter_.chunk.bytes; }
  std::size_t Size() const { return Iter_.chunk.size; }

 private:
  WebPChunkIterator Iter_{};
  bool Found_;
};

bool FrameHasAlpha(const WebPDemuxer* demuxer) {
  WebPIterator frame{};
  const bool alpha = WebPDemuxGetFrame(demuxer, 1, &frame) != 0 && frame.has_alpha != 0;
  WebPDemuxReleaseIterator(&frame);
  return alpha;
}

// The first ICCP and EXIF chunks, whether or not the VP8X flags announce them: a chunk that is
// there is what the file carries.
JpegMetadata ReadMetadata(const WebPDemuxer* demuxer) {
  JpegMetadata metadata;
  if (const FirstChunk icc(demuxer, "ICCP"); icc.Found()) {
    if (icc.Size() > MaxIccProfileBytes) {
      metadata.DroppedIccBytes = icc.Size();
    } else {
      metadata.Icc.assign(icc.Data(), icc.Data() + icc.Size());
    }
  }
  // Most writers store bare TIFF bytes, a few the JPEG form with its prefix; a prefix alone is
  // no block. Each part would copy it: one above MaxExifBytes is dropped, its orientation read
  // from its first MaxExifBytes.
  if (const FirstChunk exif(demuxer, "EXIF"); exif.Found()) {
    const bool dropped = exif.Size() > MaxExifBytes;
    const std::size_t length = dropped ? MaxExifBytes : exif.Size();
    const std::size_t prefix = IsExifBlock(exif.Data(), length) ? 0 : sizeof ExifPrefix;
    std::vector<std::uint8_t> block;
    if (prefix + length > sizeof ExifPrefix) {
      block.resize(prefix + length);
      std::memcpy(block.data(), ExifPrefix, prefix);
      std::memcpy(block.data() + prefix, exif.Data(), length);
      metadata.Orientation = ExifOrientation(block.data(), block.size());
    }
    if (dropped) {
      metadata.DroppedExifBytes = exif.Size();
    } else {
      metadata.Exif = std::move(block);
    }
  }
  return metadata;
}

class WebpRowReader final : public RowReader {
 public:
  WebpRowReader(ReadableFile file, const ReadLimits& limits) : Path_(file.Path()) {
    NamingFile(Path_, [&] { Open(file, limits); });
  }

  int Width() const override { return Width_; }
  int Height() const override { return Height_; }
  PixelLayout Layout() const override { return Layout_; }
  const JpegMetadata* SourceMetadata() const override { return &Metadata_; }
  bool LossyCoded() const override { return Lossy_; }

  void ReadRows(std::uint8_t* const* rows, int count) override {
    NamingFile(Path_, [&] { ReadRowsNamed(rows, count); });
  }

 private:
  void Open(ReadableFile& file, const ReadLimits& limits);
  void Decode();
  void ReadRowsNamed(std::uint8_t* const* rows, int count);

  std::string Path_;
  // The file's bytes up to the RIFF chunk's end, until the picture is decoded.
  std::string Bytes_;
  std::size_t RiffBytes_ = 0;
  int Width_ = 0;
  int Height_ = 0;
  PixelLayout Layout_ = Rgb8Layout;
  bool Lossy_ = false;
  JpegMetadata Metadata_;
  std::unique_ptr<std::uint8_t[]> Pixels_;
  int RowsDone_ = 0;
};

void WebpRowReader::Open(ReadableFile& file, const ReadLimits& limits) {
  if (file.Size() > MaxWebpFileBytes) Invalid(MaxWebpFileText);
  Bytes_ = file.ReadAll(static_cast<std::size_t>(MaxWebpFileBytes));
  const auto* data = reinterpret_cast<const std::uint8_t*>(Bytes_.data());
  if (Bytes_.size() < RiffHeaderBytes || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
    Invalid("no RIFF WebP header");
  }
  // Bytes after the RIFF chunk are ignored, as libwebp ignores them.
  const std::uint64_t riffBytes = std::uint64_t{Le32(data + 4)} + ChunkHeaderBytes;
  if (riffBytes > Bytes_.size()) Invalid("the RIFF size runs past the file's end");
  if (riffBytes < RiffHeaderBytes + ChunkHeaderBytes) Invalid("the RIFF size leaves no room for a chunk");
  RiffBytes_ = static_cast<std::size_t>(riffBytes);

  const WebPData whole{data, RiffBytes_};
  const DemuxerPtr demuxer(WebPDemux(&whole));
  if (!demuxer) Invalid("its chunks are damaged or run past the RIFF chunk");
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, RiffBytes_, &features);
  if (status != VP8_STATUS_OK) Invalid(DecodeProblem(status));
  if (features.has_animation || WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT) != 1) Invalid("an animation");
  // A lossless bitstream can state 16384; the library checks the rest.
  if (features.width < 1 || features.height < 1 || features.width > MaxWebpSide + 1 ||
      features.height > MaxWebpSide + 1) {
    Invalid("a size outside what the format holds");
  }
  Width_ = features.width;
  Height_ = features.height;
  // Alpha as the data holds it (an ALPH chunk, or the lossless header's flag), not as VP8X
  // claims it: a lossy picture without an alpha chunk is opaque whatever the flag says.
  const bool alpha = FrameHasAlpha(demuxer.get());
  Layout_ = alpha ? PixelLayout{4, 8} : Rgb8Layout;
  Lossy_ = features.format == 1;

  // Beside the rows handed out, the library holds a lossless picture whole as 32-bit pixels,
  // and for a lossy one with alpha the alpha plane and its lossless decoding.
  const int libraryBytes = Lossy_ ? (alpha ? 5 : 0) : 4;
  CheckPixels(Width_, Height_, limits.MaxPixels);
  const std::int64_t pixels = std::int64_t{Width_} * Height_;
  CheckHeldBytes(pixels * (Layout_.PixelBytes() + libraryBytes), file.Size(), limits, "its pixels");
  Metadata_ = ReadMetadata(demuxer.get());
}

void WebpRowReader::Decode() {
  const std::size_t rowBytes = Layout_.RowBytes(Width_);
  const std::size_t total = rowBytes * static_cast<std::size_t>(Height_);
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[total]);
  if (!pixels) throw Error("Out of memory", "the WebP picture's pixels");

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) Invalid("the decoder library does not match its headers");
  config.output.colorspace = Layout_.HasAlpha() ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.get();
  config.output.u.RGBA.stride = static_cast<int>(rowBytes);
  config.output.u.RGBA.size = total;
  const VP8StatusCode status = WebPDecode(reinterpret_cast<const std::uint8_t*>(Bytes_.data()), RiffBytes_, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) Invalid(DecodeProblem(status));
  Pixels_ = std::move(pixels);
  std::string().swap(Bytes_);
}

void WebpRowReader::ReadRowsNamed(std::uint8_t* const* rows, int count) {
  count = std::clamp(count, 0, Height_ - RowsDone_);
  if (count == 0) return;
  if (!Pixels_) Decode();
  const std::size_t rowBytes = Layout_.RowBytes(Width_);
  for (int i = 0; i < count; ++i) {
    std::memcpy(rows[i], Pixels_.get() + rowBytes * static_cast<std::size_t>(RowsDone_ + i), rowBytes);
  }
  RowsDone_ += count;
  if (RowsDone_ == Height_) Pixels_.reset();
}

// libwebp's objects, freed with their owners.
class Picture {
 public:
  Picture() { WebPPictureInit(&Pic); }
  ~Picture() { WebPPictureFree(&Pic); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  WebPPicture Pic;
};

class MemoryWriter {
 public:
  MemoryWriter() { WebPMemoryWriterInit(&Writer); }
  ~MemoryWriter() { WebPMemoryWriterClear(&Writer); }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
  void Clear() {
    WebPMemoryWriterClear(&Writer);
    WebPMemoryWriterInit(&Writer);
  }
  WebPMemoryWriter Writer;
};

struct MuxDelete {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDelete>;

class OwnedData {
 public:
  OwnedData() { WebPDataInit(&Data); }
  ~OwnedData() { WebPDataClear(&Data); }
  OwnedData(const OwnedData&) = delete;
  OwnedData& operator=(const OwnedData&) = delete;
  WebPData Data;
};

[[noreturn]] void EncodeFailed(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: throw Error("Out of memory", "the WebP encoder's memory");
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      Invalid("the picture is too large to code with loss (its modes take more than 512 KB); save it without loss");
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: Invalid("a part of the coded picture takes more than 16 MB");
    case VP8_ENC_ERROR_FILE_TOO_BIG: Invalid("the coded picture takes more than 4 GB");
    default: Invalid("the encoder failed (error " + std::to_string(static_cast<int>(error)) + ")");
  }
}

[[noreturn]] void MuxFailed(WebPMuxError error) {
  if (error == WEBP_MUX_MEMORY_ERROR) throw Error("Out of memory", "the WebP metadata's memory");
  Invalid("the metadata could not be added (error " + std::to_string(static_cast<int>(error)) + ")");
}

class WebpRowWriter final : public RowWriter {
 public:
  WebpRowWriter(AtomicFileWriter& file, int width, int height, const RowWriterSettings& settings)
      : File_(file), Width_(width), Height_(height), Layout_(settings.Layout), Lossless_(settings.Lossless),
        Quality_(std::clamp(settings.Quality, 0, 100)) {
    if (width < 1 || height < 1) Invalid("a picture without pixels");
    if (width > MaxWebpSide || height > MaxWebpSide) Invalid("WebP holds at most 16383 x 16383 pixels");
    if (Layout_ != WebpStoredLayout(Layout_)) Invalid("rows of a layout WebP does not store");
    // The markers may not outlive the call; they are small.
    Icc_.assign(settings.Markers.Icc.begin(), settings.Markers.Icc.end());
    std::span<const std::uint8_t> exif = settings.Markers.Exif;
    if (IsExifBlock(exif.data(), exif.size())) exif = exif.subspan(sizeof ExifPrefix);
    Exif_.assign(exif.begin(), exif.end());
  }

  void WriteRows(const std::uint8_t* const* rows, int count) override;
  void Finish() override;

 private:
  void Encode(MemoryWriter& out);
  bool EncodeOnce(const WebPConfig& config, MemoryWriter& out);

  AtomicFileWriter& File_;
  int Width_;
  int Height_;
  PixelLayout Layout_;
  bool Lossless_;
  int Quality_;
  std::vector<std::uint8_t> Icc_;
  std::vector<std::uint8_t> Exif_;  // bare TIFF bytes
  // Made at the first row: the format is coded whole, so the writer gathers every row.
  std::unique_ptr<Picture> Picture_;
  int Written_ = 0;
};

void WebpRowWriter::WriteRows(const std::uint8_t* const* rows, int count) {
  count = std::clamp(count, 0, Height_ - Written_);
  if (count == 0) return;
  if (!Picture_) {
    auto picture = std::make_unique<Picture>();
    picture->Pic.use_argb = 1;
    picture->Pic.width = Width_;
    picture->Pic.height = Height_;
    if (!WebPPictureAlloc(&picture->Pic)) throw Error("Out of memory", "the WebP picture being written");
    Picture_ = std::move(picture);
  }
  WebPPicture& pic = Picture_->Pic;
  const bool alpha = Layout_.HasAlpha();
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* in = rows[i];
    std::uint32_t* out = pic.argb + static_cast<std::size_t>(pic.argb_stride) * static_cast<std::size_t>(Written_ + i);
    for (int x = 0; x < Width_; ++x, in += Layout_.Channels) {
      const std::uint32_t a = alpha ? in[3] : 0xffu;
      out[x] = a << 24 | static_cast<std::uint32_t>(in[0]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[2];
    }
  }
  Written_ += count;
}

bool WebpRowWriter::EncodeOnce(const WebPConfig& config, MemoryWriter& out) {
  WebPPicture& pic = Picture_->Pic;
  out.Clear();
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &out.Writer;
  return WebPEncode(&config, &pic) != 0;
}

void WebpRowWriter::Encode(MemoryWriter& out) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) Invalid("the encoder library does not match its headers");
  if (Lossless_) {
    config.lossless = 1;
    config.method = LosslessMethod;
    config.quality = LosslessQuality;
    // Colour under fully transparent pixels is kept, so what is written reads back the same.
    config.exact = 1;
  } else {
    config.method = LossyMethod;
    config.quality = static_cast<float>(Quality_);
  }
  // The modes of every 16 x 16 block of a lossy picture go into a first partition of at most
  // 512 KB. Above 2^18 blocks (about 8200 x 8200 pixels) that leaves under 16 bits a block,
  // which detailed pictures exceed (a 16383 x 16383 one of noise at quality 90 does, after a
  // whole coding): such pictures, and any other that overflows, take the simplest modes.
  const auto limitModes = [&config] {
    config.partition_limit = 100;
    config.segments = 1;
  };
  const std::int64_t blocks = std::int64_t{(Width_ + 15) / 16} * ((Height_ + 15) / 16);
  if (!Lossless_ && blocks > (std::int64_t{1} << 18)) limitModes();
  bool coded = EncodeOnce(config, out);
  if (!coded && Picture_->Pic.error_code == VP8_ENC_ERROR_PARTITION0_OVERFLOW && config.partition_limit < 100) {
    limitModes();
    coded = EncodeOnce(config, out);
  }
  if (!coded) EncodeFailed(Picture_->Pic.error_code);
}

void WebpRowWriter::Finish() {
  if (Written_ < Height_) Invalid("the picture's rows were not all written");
  MemoryWriter coded;
  Encode(coded);
  Picture_.reset();
  if (Icc_.empty() && Exif_.empty()) {
    File_.Write(coded.Writer.mem, coded.Writer.size);
    return;
  }
  // The mux adds the chunks and the VP8X header that announces them.
  const WebPData image{coded.Writer.mem, coded.Writer.size};
  const MuxPtr mux(WebPMuxCreate(&image, 0));
  if (!mux) MuxFailed(WEBP_MUX_BAD_DATA);
  if (!Icc_.empty()) {
    const WebPData icc{Icc_.data(), Icc_.size()};
    if (const WebPMuxError error = WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0); error != WEBP_MUX_OK) MuxFailed(error);
  }
  if (!Exif_.empty()) {
    const WebPData exif{Exif_.data(), Exif_.size()};
    if (const WebPMuxError error = WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0); error != WEBP_MUX_OK) MuxFailed(error);
  }
  OwnedData assembled;
  if (const WebPMuxError error = WebPMuxAssemble(mux.get(), &assembled.Data); error != WEBP_MUX_OK) MuxFailed(error);
  File_.Write(assembled.Data.bytes, assembled.Data.size);
}

}  // namespace

std::unique_ptr<RowReader> OpenWebpRows(ReadableFile file, const ReadLimits& limits) {
  return std::make_unique<WebpRowReader>(std::move(file), limits);
}

std::unique_ptr<RowWriter> MakeWebpWriter(AtomicFileWriter& file, int width, int height,
                                          const RowWriterSettings& settings) {
  return std::make_unique<WebpRowWriter>(file, width, height, settings);
}

PixelLayout WebpStoredLayout(PixelLayout rows) { return PixelLayout{rows.HasAlpha() ? 4 : 3, 8}; }

}  // namespace tarvik
