/*
 * Loads a Windows or enhanced metafile into one read-only document and draws it through a new
 * player on each call. Load passes the file's bytes to FromBytes, which picks the parser by their
 * start; Render is Draw onto a white image of its own. Drawing leaves the document unchanged, so
 * copies of a Metafile can share it.
 */
#include "imaging/metafile/metafile.h"

#include <QPainter>
#include <QRectF>

#include "imaging/metafile/emf_reader.h"
#include "imaging/metafile/player.h"
#include "imaging/metafile/wmf_reader.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr std::int64_t kMaxRenderPixels = 1 << 28;

std::uint32_t Le32(const std::uint8_t* data) {
  return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace

Metafile::Metafile(std::shared_ptr<const metafile::Document> document) : Document_(std::move(document)) {}

Metafile Metafile::Load(const std::string& path) {
  // The size is checked before reading, so an oversized file is refused without being pulled into
  // memory.
  const std::int64_t size = FileSizeOf(path);
  if (size > static_cast<std::int64_t>(metafile::kMaxFileBytes)) {
    throw Error(metafile::kNotValid, "the file is too large: " + path);
  }
  const std::string bytes = ReadFileBytes(path);
  return FromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Metafile Metafile::FromBytes(const std::uint8_t* data, std::size_t size) {
  // Le32 needs four bytes here; the signature at 40 needs 44, so that size test must come before
  // the second read.
  if (data == nullptr || size < 4) metafile::Fail("the file is too short");
  if (size > metafile::kMaxFileBytes) metafile::Fail("the file is too large");
  // An enhanced metafile starts with its header record, type 1, whose signature sits at 40.
  const bool enhanced = Le32(data) == 1 && size >= 44 && Le32(data + 40) == metafile::kEmfSignature;
  auto document =
      std::make_shared<metafile::Document>(enhanced ? metafile::ReadEmf(data, size) : metafile::ReadWmf(data, size));
  return Metafile(std::move(document));
}

bool Metafile::Enhanced() const { return Document_->Enhanced; }
int Metafile::Width() const { return Document_->Width; }
int Metafile::Height() const { return Document_->Height; }

void Metafile::Draw(QPainter& painter, const QRectF& target) const {
  metafile::Player player(*Document_, painter, target);
  player.Play();
}

QImage Metafile::Render(int width, int height) const {
  if (width <= 0 || height <= 0) return {};
  // Widened before multiplying, since 65536 by 65536 would overflow an int. 16384 by 16384 is
  // exactly the limit and still passes.
  if (static_cast<std::int64_t>(width) * height > kMaxRenderPixels) throw Error("Metafile is too large to draw");
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) throw Error("Metafile is too large to draw");
  image.fill(Qt::white);
  QPainter painter(&image);
  Draw(painter, QRectF(0, 0, width, height));
  painter.end();
  return image;
}

}  // namespace tarvik
