// How the image view copes with a 100-megapixel picture: open (decode once), repaint of the
// visible part, a drag step, and "Stretch" (first paint scales, later ones reuse the copy),
// beside a naive view that scales the whole picture on every repaint.
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "gui/widgets/image_view.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "util/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times each call of step separately and returns the middle of the sorted times in milliseconds.
// With 15 runs that is index 7, with 3 it is index 1; an even count would give the upper of the
// two middle values. runs must be at least 1, or the lookup reads an empty vector.
double Median(int runs, const std::function<void()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    step();
    times.push_back(Ms(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Smooth gradients with noise, so the JPEG is photo-like in size and decode cost.
tarvik::Bitmap MakePicture(int width, int height) {
  // The loops below write all three bytes of every pixel, so the memory need not be cleared first.
  tarvik::Bitmap bitmap = tarvik::Bitmap::Uninitialized(width, height);
  // A fixed seed gives the same noise, and so the same picture, each time the benchmark starts.
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      const int noise = static_cast<int>(random() % 17) - 8;
      // Multiplying before dividing keeps the ramp in integers: x = 6000 of 12000 gives 127. Noise
      // runs from -8 to 8, so without the clamp a value of -3 would wrap to 253.
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
      // Squares of 64 pixels alternate between 0 and 160: (64, 0) gives 160, (64, 64) gives 0
      // again.
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(((x / 64 + y / 64) % 2) * 160 + noise, 0, 255));
    }
  }
  return bitmap;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
  // value already set in the environment wins.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int width = 12000;
  const int height = 8400;
  const auto dir = std::filesystem::temp_directory_path() / "tarvik-view-bench";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "big.jpg").string();
  {
    // The scope frees these pixels, about 302 MB, before anything is timed.
    const tarvik::Bitmap source = MakePicture(width, height);
    const auto bytes = tarvik::EncodeJpeg(source.Bits(), source.Stride(), width, height, {90, false});
    tarvik::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::printf("picture: %d x %d (%.1f MP), JPEG %.1f MB\n", width, height, width * double(height) / 1e6,
              static_cast<double>(tarvik::FileSizeOf(path)) / 1e6);

  QFrame area;
  area.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  area.setLineWidth(2);
  area.resize(800, 600);
  // The frame is the parent and deletes the view, so there is no delete here.
  auto* view = new tarvik::ImageView(&area);
  view->move(2, 2);
  area.show();

  auto start = Clock::now();
  {
    // Releasing the picture counts too, as the block ends before the clock is read.
    const tarvik::Picture decoded = tarvik::Picture::Load(path);
    decoded.DisplayImage();
  }
  std::printf("load and decode alone:                 %8.1f ms\n", Ms(Clock::now() - start));

  start = Clock::now();
  tarvik::Picture picture = tarvik::Picture::Load(path);
  view->SetPicture(picture);
  // grab() paints the frame and its child at once, without the event loop, so the paint falls
  // inside the measured time.
  area.grab();
  std::printf("open (load, decode once, first paint): %8.1f ms\n", Ms(Clock::now() - start));

  std::printf("repaint of the visible 800x600:        %8.2f ms\n", Median(15, [&] { area.grab(); }));
  int step = 0;
  std::printf("drag step (move 7,5 and repaint):       %8.2f ms\n", Median(15, [&] {
                ++step;
                // Offsets add up, from (-5, -3) at the first step to (-103, -73) at the fifteenth,
                // so no two repaints show the same position.
                view->move(2 - 7 * step, 2 - 5 * step);
                area.grab();
              }));

  view->move(2, 2);
  view->SetAutoSize(false);
  view->SetAlignedToClient(true);
  view->SetStretch(true);
  start = Clock::now();
  area.grab();
  std::printf("Stretch, first paint (scales once):     %8.1f ms\n", Ms(Clock::now() - start));
  std::printf("Stretch, repaint with the kept copy:    %8.2f ms\n", Median(15, [&] { area.grab(); }));
  int grow = 0;
  std::printf("Stretch, resize by 4 px and repaint:    %8.1f ms\n", Median(5, [&] {
                // The frame grows from 804x604 to 820x620 and no size repeats, so each run asks
                // for a new one.
                grow += 4;
                area.resize(800 + grow, 600 + grow);
                area.grab();
              }));

  const QImage full = picture.DisplayImage();
  std::printf("shown pixels shared with the decoded picture: %s\n",
              full.constBits() == picture.AsBitmap().Bits() ? "yes" : "no");
  // What views that touch the whole picture on every repaint would cost.
  std::printf("naive: whole picture converted per repaint: %4.1f ms\n",
              Median(3, [&] { (void)full.convertToFormat(QImage::Format_RGB32); }));
  // The frame's inside: 800x600 less the 2-pixel border on each side.
  QPixmap target(796, 596);
  std::printf("naive: whole picture scaled per repaint: %7.1f ms\n", Median(3, [&] {
                QPainter painter(&target);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(QRectF(target.rect()), full);
              }));

  std::filesystem::remove_all(dir);
  return 0;
}
