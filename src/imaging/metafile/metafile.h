#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class QPainter;
class QRectF;

namespace tarvik {

namespace metafile {
struct Document;
}

// A Windows metafile (with or without the placeable header) or an enhanced metafile, parsed
// whole when loaded and drawn as vectors at any size. Copies share the parsed records.
class Metafile {
 public:
  // Raises "Cannot open file %s" when the file cannot be read and "Metafile is not valid"
  // (with the reason in the error's detail) when its contents are damaged.
  static Metafile Load(const std::string& path);
  static Metafile FromBytes(const std::uint8_t* data, std::size_t size);

  bool Enhanced() const;
  // Pixels at 96 dots per inch: the placeable header's bounds, the enhanced header's frame, or
  // for a bare Windows metafile the window it sets.
  int Width() const;
  int Height() const;

  // Draws the whole picture stretched over target, within the painter's clip.
  void Draw(QPainter& painter, const QRectF& target) const;
  // The picture drawn on white at the given size; null for an empty size. Raises "Metafile is
  // too large to draw" beyond what memory sensibly holds.
  QImage Render(int width, int height) const;

 private:
  explicit Metafile(std::shared_ptr<const metafile::Document> document);

  std::shared_ptr<const metafile::Document> Document_;
};

}  // namespace tarvik
