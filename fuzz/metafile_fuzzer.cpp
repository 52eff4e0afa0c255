// libFuzzer entry over the metafile reader and player: any input must parse or raise the
// metafile's error, and whatever parses must draw without fault.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/metafile/metafile.h"
#include "util/error.h"

namespace {

QGuiApplication* MakeApplication() {
  static int argc = 1;
  static char name[] = "metafile_fuzzer";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return new QGuiApplication(argc, argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QGuiApplication* application = MakeApplication();
  (void)application;
  try {
    const tarvik::Metafile metafile = tarvik::Metafile::FromBytes(data, size);
    if (metafile.Width() <= 0 || metafile.Height() <= 0) std::abort();
    metafile.Render(48, 48);
  } catch (const tarvik::Error&) {
  }
  return 0;
}
