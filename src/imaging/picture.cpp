/*
 * Loads pictures of several kinds behind one shared, read-only graphic and hands them out as
 * bitmaps, Qt images or drawings. Loading picks a reader by file kind and, for raster files other
 * than icons, compares the size with the limits to choose between the whole picture and a reduced
 * preview built row by row. Pixels that are not plain 24-bit RGB get a second, displayable form
 * with alpha laid over a checkerboard. The accessors then branch on the graphic's kind, and for
 * bitmaps on which of the two pixel forms is held.
 */
#include "imaging/picture.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRectF>

#include "imaging/bmp_codec.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "imaging/metafile/metafile.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {

// Kind tells which members are set: a bitmap has Pixels, Shown or both, and the other kinds have
// their own member. It is filled while being loaded and then shared as const, so copies of a
// Picture never see it change.
struct Picture::Graphic {
  GraphicKind Kind = GraphicKind::None;
  std::shared_ptr<const Bitmap> Pixels;
  // What is shown of pixels that are not 24-bit RGB (alpha over a checkerboard, 16 bits
  // rounded); for a PNG, TIFF or WebP file the only pixels held: its samples stay in the file.
  std::shared_ptr<const Bitmap> Shown;
  // A preview's reduction and the picture's own size.
  int Scale = 1;
  // Set when a BMP, JPEG or sample-keeping file is loaded and left 0 otherwise; FullWidth() and
  // FullHeight() read them only for a preview.
  int FullWidth = 0;
  int FullHeight = 0;
  // Null for a JPEG opened as a preview, which is held as a plain bitmap.
  std::shared_ptr<const JpegImage> Jpeg;
  QImage Icon;
  std::optional<Metafile> Vector;
};

namespace {

// Qt's icon reader, fed from our own read of the file so that any byte path stays reachable.
// An icon file may hold several images; the largest is shown.
QImage ReadIcon(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  // The byte array borrows `bytes` without copying, so `bytes` must outlive the buffer and the
  // reader.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QImage best;
  // At least one read is tried even when the reader reports no count, so that a failure ends in
  // the error below.
  const int count = std::max(reader.imageCount(), 1);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    QImage image = reader.read();
    // An image that cannot be read is passed over; the load fails only when none can.
    if (image.isNull()) continue;
    const qint64 area = static_cast<qint64>(image.width()) * image.height();
    const qint64 bestArea = static_cast<qint64>(best.width()) * best.height();
    // Equal areas are settled by colour depth, so a 32 x 32 image at 32 bits wins over one at 8.
    if (best.isNull() || area > bestArea || (area == bestArea && image.depth() > best.depth())) {
      best = std::move(image);
    }
  }
  if (best.isNull()) throw Error("Icon image is not valid", reader.errorString().toStdString());
  return best.convertToFormat(QImage::Format_ARGB32);
}

const char* KindName(GraphicKind kind) {
  switch (kind) {
    case GraphicKind::Icon: return "TIcon";
    case GraphicKind::Metafile: return "TMetafile";
    default: return "TGraphic";
  }
}

}  // namespace

bool Picture::KnowsExtension(const std::string& path) { return FileKindOf(path) != FileKind::Unknown; }

Picture Picture::Load(const std::string& path) { return Load(path, PictureLimits{}); }

namespace {

// The smallest reduction by 2, 4 or 8 (1 when none is needed) that brings the picture within
// `allowed` pixels; 8 when none does.
int PreviewScale(int width, int height, std::int64_t allowed) {
  // Sides are rounded up as in ReduceRows, so the edge pixels count: a width of 1001 at scale 2 is
  // 501.
  for (int scale : {1, 2, 4, 8}) {
    const std::int64_t w = (std::int64_t{width} + scale - 1) / scale;
    const std::int64_t h = (std::int64_t{height} + scale - 1) / scale;
    if (w * h <= allowed) return scale;
  }
  return 8;
}

// The preview's reduction under the limits, then as far as previewPixels asks: beyond 8, a
// multiple of 8, so that a JPEG is read at libjpeg's 1/8 and reduced by a whole factor.
int PreviewReduction(int width, int height, std::int64_t allowed, std::int64_t previewPixels) {
  // For 20000 x 10000 with 100,000,000 allowed, the limits give 2. If previewPixels is 1,000,000,
  // the loop goes on through 4 and 8 to 16, where 1250 x 625 fits. A picture that fits the limits
  // whole is returned at 1 before previewPixels is looked at.
  int scale = PreviewScale(width, height, allowed);
  if (scale == 1 || previewPixels <= 0) return scale;
  const auto pixels = [&](int s) { return ((std::int64_t{width} + s - 1) / s) * ((std::int64_t{height} + s - 1) / s); };
  while (pixels(scale) > previewPixels) scale = scale < 8 ? scale * 2 : scale + 8;
  return scale;
}

// A picture read by rows into a preview: each pixel the rounded mean of a square of scale x
// scale (cut short at the right and bottom edges); the rows as they are when scale is 1.
Bitmap ReduceRows(RowReader& rows, int scale, std::int64_t maxPixels,
                  const std::function<void(int, int)>& progress = {}) {
  const int width = rows.Width();
  const int height = rows.Height();
  const int outWidth = (width + scale - 1) / scale;
  const int outHeight = (height + scale - 1) / scale;
  // The reduced size is what is checked, and before the preview is allocated.
  CheckPixels(outWidth, outHeight, maxPixels);
  Bitmap preview = Bitmap::Uninitialized(outWidth, outHeight);
  if (scale == 1) {
    // Nothing to reduce: the rows go straight into the picture.
    constexpr int Band = 64;
    std::uint8_t* band[Band];
    for (int y = 0; y < height; y += Band) {
      // Called before the band is read, so y is the number of rows already done; an exception from
      // it leaves at once and drops the partial preview.
      if (progress) progress(y, height);
      const int count = std::min(Band, height - y);
      for (int i = 0; i < count; ++i) band[i] = preview.Row(y + i);
      rows.ReadRows(band, count);
    }
    return preview;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> band(stride * static_cast<std::size_t>(scale));
  std::vector<std::uint8_t*> pointers(static_cast<std::size_t>(scale));
  // One sum per channel of each output pixel, for one output row at a time. At 32 bits the sums
  // have ample room: a 64 x 64 square of 255s adds up to 1,044,480.
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(outWidth) * 3);
  for (int y = 0; y < outHeight; ++y) {
    if (progress) progress(y * scale, height);
    // The last band may be short: 10 rows at scale 4 come as 4, 4 and 2.
    const int count = std::min(scale, height - y * scale);
    for (int i = 0; i < count; ++i)
      pointers[static_cast<std::size_t>(i)] = band.data() + stride * static_cast<std::size_t>(i);
    rows.ReadRows(pointers.data(), count);
    std::fill(sums.begin(), sums.end(), 0);
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* in = pointers[static_cast<std::size_t>(i)];
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c)
          sums[static_cast<std::size_t>(x / scale) * 3 + static_cast<std::size_t>(c)] += in[x * 3 + c];
      }
    }
    std::uint8_t* out = preview.Row(y);
    for (int x = 0; x < outWidth; ++x) {
      // Divides by the pixels really summed, so the edges are not darkened. With width 10 and
      // scale 4, the last column covers 2 pixels, and in a full band its area is 8. Adding half
      // the area rounds to nearest.
      const auto area = static_cast<std::uint32_t>(count * std::min(scale, width - x * scale));
      for (int c = 0; c < 3; ++c) {
        const std::size_t at = static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c);
        out[at] = static_cast<std::uint8_t>((sums[at] + area / 2) / area);
      }
    }
  }
  return preview;
}

// The light and dark squares shown under transparent pixels, 8 pixels a side.
constexpr int CheckerSide = 8;
// Laid at the file's own pixels, before any reduction. At scale 8 each square becomes one preview
// pixel; at 16 two light and two dark squares merge into an even 230.
constexpr std::uint8_t CheckerLight = 0xFF;
constexpr std::uint8_t CheckerDark = 0xCC;

// One row of any layout as shown: RGB, alpha laid over the checkerboard; `straight` is the
// caller's buffer for the row as 8-bit RGBA.
void ShowRow(const std::uint8_t* in, PixelLayout layout, std::uint8_t* out, int width, int y,
             std::vector<std::uint8_t>& straight) {
  // Without alpha nothing shows through, so a direct conversion is enough and `straight` is left
  // alone.
  if (!layout.HasAlpha()) {
    ConvertRow(in, layout, out, Rgb8Layout, width);
    return;
  }
  const PixelLayout rgba{4, 8};
  straight.resize(rgba.RowBytes(width));
  ConvertRow(in, layout, straight.data(), rgba, width);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = straight.data() + static_cast<std::size_t>(x) * 4;
    // Colour 100 with alpha 128 over a dark square gives (100 * 128 + 204 * 127 + 127) / 255 =
    // 152.
    const unsigned back = ((x / CheckerSide + y / CheckerSide) % 2 == 0) ? CheckerLight : CheckerDark;
    for (int c = 0; c < 3; ++c)
      out[x * 3 + c] = static_cast<std::uint8_t>((p[c] * p[3] + back * (255u - p[3]) + 127u) / 255u);
  }
}

// The rows of a reader as shown, 24-bit RGB.
class ShownRows final : public RowReader {
 public:
  explicit ShownRows(std::unique_ptr<RowReader> rows) : Rows_(std::move(rows)) {}
  int Width() const override { return Rows_->Width(); }
  int Height() const override { return Rows_->Height(); }
  void ReadRows(std::uint8_t* const* rows, int count) override {
    const PixelLayout layout = Rows_->Layout();
    const std::size_t rowBytes = layout.RowBytes(Width());
    Samples_.resize(rowBytes * static_cast<std::size_t>(count));
    Pointers_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      Pointers_[static_cast<std::size_t>(i)] = Samples_.data() + rowBytes * static_cast<std::size_t>(i);
    Rows_->ReadRows(Pointers_.data(), count);
    for (int i = 0; i < count; ++i)
      ShowRow(Pointers_[static_cast<std::size_t>(i)], layout, rows[i], Width(), Next_ + i, Straight_);
    Next_ += count;
  }

 private:
  std::unique_ptr<RowReader> Rows_;
  std::vector<std::uint8_t> Samples_;
  std::vector<std::uint8_t*> Pointers_;
  std::vector<std::uint8_t> Straight_;
  int Next_ = 0;
};

// The same display form as ShownRows gives, for samples already in memory.
Bitmap ShownBitmap(const Bitmap& samples) {
  Bitmap shown = Bitmap::Uninitialized(samples.Width(), samples.Height());
  std::vector<std::uint8_t> straight;
  for (int y = 0; y < samples.Height(); ++y)
    ShowRow(samples.Row(y), samples.Layout(), shown.Row(y), samples.Width(), y, straight);
  return shown;
}

}  // namespace

// The lambda borrows both arguments, which stay alive until NamingFile returns.
Picture Picture::Load(const std::string& path, const PictureLimits& limits) {
  return NamingFile(path, [&path, &limits] { return LoadNamed(path, limits); });
}

Picture Picture::LoadNamed(const std::string& path, const PictureLimits& limits) {
  const FileKind kind = FileKindOf(path);
  auto graphic = std::make_shared<Graphic>();
  std::int64_t allowed = limits.MaxPixels;
  // Shown pixels take 3 bytes each, so 300,000,000 bytes allow 100,000,000 pixels. `allowed`
  // steers only the choice of scale; ReduceRows checks its result against MaxPixels.
  if (limits.MemoryBytes > 0) allowed = std::min(allowed, limits.MemoryBytes / 3);
  if (kind == FileKind::Bmp) {
    BmpFileReader rows(path, limits.Reading());
    graphic->Kind = GraphicKind::Bitmap;
    graphic->FullWidth = rows.Width();
    graphic->FullHeight = rows.Height();
    // The reader has served only for the size when the scale is 1, and ReadBmp then reads the file
    // by its path; otherwise the same reader feeds the reduction.
    graphic->Scale = PreviewReduction(rows.Width(), rows.Height(), allowed, limits.PreviewPixels);
    graphic->Pixels = std::make_shared<const Bitmap>(
        graphic->Scale == 1 ? ReadBmp(path, limits.Reading())
                            : ReduceRows(rows, graphic->Scale, limits.MaxPixels, limits.Progress));
  } else if (kind == FileKind::Jpeg) {
    int scale = 1;
    {
      // Opened under the wide MaxBitmapPixels limit, so that the size of a picture above the
      // caller's limits can still be learned and a scale chosen. The block closes this reader
      // before the file is opened again.
      const JpegFileReader header(path, ReadLimits(MaxBitmapPixels, limits.HeldPerFileByte));
      graphic->FullWidth = header.ImageWidth();
      graphic->FullHeight = header.ImageHeight();
      scale = PreviewReduction(header.ImageWidth(), header.ImageHeight(), allowed, limits.PreviewPixels);
    }
    if (scale == 1) {
      auto jpeg = std::make_shared<JpegImage>();
      jpeg->LoadFromFile(path, limits.Reading());
      graphic->Kind = GraphicKind::Jpeg;
      graphic->Jpeg = std::move(jpeg);
    } else {
      // Read from the file with libjpeg's scaling: neither the file nor the picture is held.
      const int libjpegScale = std::min(scale, 8);
      JpegFileReader rows(path, limits.Reading(), libjpegScale);
      graphic->Kind = GraphicKind::Bitmap;
      graphic->Scale = scale;
      // Scale 4 is all libjpeg's work; scale 24 is 8 by libjpeg and then 3 by ReduceRows. With a
      // Progress callback even a factor of 1 goes through ReduceRows, which reports as it reads,
      // while ReadAll is given no callback.
      graphic->Pixels = std::make_shared<const Bitmap>(
          scale == libjpegScale && !limits.Progress
              ? rows.ReadAll()
              : ReduceRows(rows, scale / libjpegScale, limits.MaxPixels, limits.Progress));
    }
  } else if (KeepsSamples(kind)) {
    // Only what is shown is held: a cut reads the file's own samples again.
    ShownRows rows(OpenPictureRows(path, limits.Reading()));
    graphic->Kind = GraphicKind::Bitmap;
    graphic->FullWidth = rows.Width();
    graphic->FullHeight = rows.Height();
    graphic->Scale = PreviewReduction(rows.Width(), rows.Height(), allowed, limits.PreviewPixels);
    // Only Shown is set. The empty Pixels is what HoldsFileSamples() goes by to tell these files
    // from a BMP.
    graphic->Shown =
        std::make_shared<const Bitmap>(ReduceRows(rows, graphic->Scale, limits.MaxPixels, limits.Progress));
  } else if (kind == FileKind::Icon) {
    graphic->Kind = GraphicKind::Icon;
    graphic->Icon = ReadIcon(path);
  } else if (kind == FileKind::Metafile) {
    graphic->Kind = GraphicKind::Metafile;
    graphic->Vector = Metafile::Load(path);
  } else {
    // The message has its own dot, so the extension's first character is dropped.
    std::string ext = ExtPart(path);
    if (!ext.empty()) ext.erase(0, 1);
    throw Error(FormatMessage("Unknown picture file extension (.%s)", ext));
  }
  Picture picture;
  picture.Graphic_ = std::move(graphic);
  return picture;
}

Picture Picture::FromBitmap(Bitmap bitmap) {
  auto graphic = std::make_shared<Graphic>();
  graphic->Kind = GraphicKind::Bitmap;
  // Must come before the move below, which gives the bitmap away. For plain RGB Shown stays null
  // and the pixels themselves are displayed.
  if (bitmap.Layout() != Rgb8Layout) graphic->Shown = std::make_shared<const Bitmap>(ShownBitmap(bitmap));
  graphic->Pixels = std::make_shared<const Bitmap>(std::move(bitmap));
  Picture picture;
  picture.Graphic_ = std::move(graphic);
  return picture;
}

GraphicKind Picture::Kind() const { return Graphic_ ? Graphic_->Kind : GraphicKind::None; }

int Picture::Scale() const { return Graphic_ ? Graphic_->Scale : 1; }
// Icons, metafiles and pictures made from a bitmap keep a scale of 1, so their zero full size is
// never returned.
int Picture::FullWidth() const { return IsPreview() ? Graphic_->FullWidth : Width(); }
int Picture::FullHeight() const { return IsPreview() ? Graphic_->FullHeight : Height(); }

int Picture::Width() const {
  switch (Kind()) {
    // Files whose samples are not kept have only Shown.
    case GraphicKind::Bitmap: return (Graphic_->Pixels ? Graphic_->Pixels : Graphic_->Shown)->Width();
    case GraphicKind::Jpeg: return Graphic_->Jpeg->Width();
    case GraphicKind::Icon: return Graphic_->Icon.width();
    case GraphicKind::Metafile: return Graphic_->Vector->Width();
    default: return 0;
  }
}

int Picture::Height() const {
  switch (Kind()) {
    case GraphicKind::Bitmap: return (Graphic_->Pixels ? Graphic_->Pixels : Graphic_->Shown)->Height();
    case GraphicKind::Jpeg: return Graphic_->Jpeg->Height();
    case GraphicKind::Icon: return Graphic_->Icon.height();
    case GraphicKind::Metafile: return Graphic_->Vector->Height();
    default: return 0;
  }
}

const Bitmap& Picture::AsBitmap() const {
  // A picture without a graphic still returns a valid reference, to one shared empty bitmap. Other
  // references point into the graphic and last as long as something holds it.
  static const Bitmap empty;
  switch (Kind()) {
    case GraphicKind::None: return empty;
    case GraphicKind::Bitmap: return Graphic_->Pixels ? *Graphic_->Pixels : *Graphic_->Shown;
    case GraphicKind::Jpeg: return Graphic_->Jpeg->Pixels();
    default: {
      // Icons and metafiles end up here. The message has two places, filled one after the other.
      std::string text = FormatMessage("Cannot assign a %s to a %s", KindName(Kind()));
      throw Error(FormatMessage(text, "TBitmap"));
    }
  }
}

QImage Picture::DisplayImage() const {
  switch (Kind()) {
    case GraphicKind::Bitmap:
    case GraphicKind::Jpeg: {
      // Shown goes first because Pixels may hold alpha, grey or 16-bit samples, while the image
      // below is declared as 24-bit RGB.
      const Bitmap& pixels = Graphic_->Shown ? *Graphic_->Shown : AsBitmap();
      if (pixels.Empty()) return {};
      // The image borrows the pixels and keeps the graphic alive for as long as it lives.
      auto* keep = new std::shared_ptr<const Graphic>(Graphic_);
      // Qt calls the function with `keep` once the last image sharing this buffer is gone, which
      // deletes the extra pointer and gives up its share of the graphic.
      return QImage(
          pixels.Bits(), pixels.Width(), pixels.Height(), static_cast<qsizetype>(pixels.Stride()),
          QImage::Format_RGB888, [](void* info) { delete static_cast<std::shared_ptr<const Graphic>*>(info); }, keep);
    }
    case GraphicKind::Icon: return Graphic_->Icon;
    default: return {};
  }
}

// Metafiles are taken first, since DisplayImage() gives them a null image. A picture without a
// graphic draws nothing.
void Picture::Draw(QPainter& painter, const QRectF& target) const {
  if (const Metafile* vector = AsMetafile()) {
    vector->Draw(painter, target);
    return;
  }
  const QImage image = DisplayImage();
  if (!image.isNull()) painter.drawImage(target, image);
}

// A BMP or JPEG preview also answers true although its pixels are reduced; IsPreview() tells the
// two apart.
bool Picture::HoldsFileSamples() const {
  return (Kind() == GraphicKind::Bitmap && Graphic_->Pixels) || Kind() == GraphicKind::Jpeg;
}

// Null for a JPEG held as a preview, whose kind is Bitmap. The pointer belongs to the graphic and
// must not outlive it.
const JpegImage* Picture::Jpeg() const { return Kind() == GraphicKind::Jpeg ? Graphic_->Jpeg.get() : nullptr; }

const Metafile* Picture::AsMetafile() const { return Kind() == GraphicKind::Metafile ? &*Graphic_->Vector : nullptr; }

}  // namespace tarvik
