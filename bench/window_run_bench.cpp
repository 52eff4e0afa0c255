// What the window adds to a cut and a stick: the commands of the main window (result list,
// progress label, message delivery after every part) against the engines driven directly.
//
//   QT_QPA_PLATFORM=offscreen tarvik_window_run_bench [runs]
#include <QAction>
#include <QApplication>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cutting/cut_engine.h"
#include "cutting/cut_log.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/form1.h"
#include "gui/widgets/spin_edit.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "settings/ini_file.h"
#include "sticking/stick_engine.h"
#include "support/fake_questions.h"
#include "util/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Shading, texture and noise, so the encoder does a photograph's work.
tarvik::Bitmap PhotoLike(int width, int height) {
  tarvik::Bitmap bitmap(width, height);
  // The xorshift below needs a nonzero start, because zero would stay zero. Starting from the same
  // value makes pictures of one size identical.
  std::uint32_t seed = 2463534242u;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = bitmap.Row(y);
    for (int x = 0; x < width; ++x, p += 3) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const int noise = static_cast<int>(seed % 17) - 8;
      const double texture = 14 * std::sin(x * 0.21) * std::cos(y * 0.17);
      auto level = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
      p[0] = level(90 + 80.0 * x / width + texture + noise);
      p[1] = level(110 + 60.0 * y / height + 35 * std::sin(x * 0.003) + noise);
      // The product is taken in double, so it cannot overflow an int. Blue falls from about 150 at
      // the top left to about 80 at the bottom right.
      p[2] = level(150 - 70.0 * x * y / (double(width) * height) + texture);
    }
  }
  return bitmap;
}

// The name is only the printed label; the numbers drive the run and have to be kept in step with
// it by hand.
struct Case {
  const char* Name;
  int Width, Height, Rows, Columns;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Text that is no number becomes 0 and is raised to 1. Without a run, the 1e9 starting values
  // would be printed as results.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "tarvik_window_run_bench";
  // The folder name is fixed, so whatever an interrupted run left behind is cleared first.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "parts");
  const std::string dir = root.string() + "/";
  // Written before any form exists, under the base name that the forms are given below.
  tarvik::IniWriteBool(dir + "Tarvik.ini", "LOG", "YesLOG_for_Stick", true);
  tarvik::IniWriteInteger(dir + "Tarvik.ini", "STICK", "Delay", 0);

  // The first case makes 20 parts of 1200x1000 pixels, the second 1600 parts of 100x75, where a
  // cost per part weighs far more.
  const Case cases[] = {
      {"6000x4000 JPEG, 4x5 parts", 6000, 4000, 4, 5},
      {"4000x3000 JPEG, 40x40 parts", 4000, 3000, 40, 40},
  };
  std::printf("%-30s %12s %12s %12s %12s\n", "case (best of runs, s)", "cut window", "cut engine", "stick window",
              "stick engine");
  for (const Case& c : cases) {
    const tarvik::Bitmap pixels = PhotoLike(c.Width, c.Height);
    const std::string source = dir + "photo.jpg";
    const auto jpeg = tarvik::EncodeJpeg(pixels.Bits(), pixels.Stride(), c.Width, c.Height, tarvik::JpegSettings{});
    tarvik::WriteFileAtomic(source, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));

    tarvik::test::FakeQuestions answers;
    // Stopping here keeps a failed command from being reported as a fast one. std::exit skips the
    // cleanup at the end, so the folder stays until the next start.
    answers.OnError = [](const std::string& text) {
      std::fprintf(stderr, "error: %s\n", text.c_str());
      std::exit(1);
    };
    tarvik::TForm1 form(answers, dir + "Tarvik");
    tarvik::TDlg_Res res;
    tarvik::TDlg_Delay delay;
    form.SetCompanions(nullptr, nullptr, &res, &delay);
    // trigger() runs directly connected handlers before it returns, so an answer has to be queued
    // before the command that asks for it.
    answers.OpenFileAnswers.push_back(source);
    form.N1->trigger();
    form.SE_dH_part->setValue(c.Rows);
    form.SE_dW_part->setValue(c.Columns);

    double cutWindow = 1e9, cutEngine = 1e9, stickWindow = 1e9, stickEngine = 1e9;
    const std::string log = dir + "parts/photo_LOG_for_Stick.ini";
    for (int run = 0; run < runs; ++run) {
      answers.FolderAnswers.push_back(dir + "parts");
      auto start = Clock::now();
      // The folder answer is queued before the clock starts, leaving just the click in the
      // measured time.
      form.SpeedButton2->click();
      cutWindow = std::min(cutWindow, Seconds(start));

      tarvik::CutRequest request;
      request.SourcePath = source;
      // This points at the pixels the form already holds, so the engine's time includes no
      // loading. The form has to keep that picture until RunCut returns.
      request.Source = tarvik::HeldPicture{&form.ShownPicture().AsBitmap()};
      request.Grid = *tarvik::MakeTileGrid(c.Width, c.Height, c.Rows, c.Columns, 0, 0);
      request.TargetFolder = dir + "parts/";
      request.WriteLog = true;
      tarvik::CutObserver quiet;
      start = Clock::now();
      tarvik::RunCut(request, quiet);
      // Keeping the smallest time drops runs that other work on the machine slowed down.
      cutEngine = std::min(cutEngine, Seconds(start));

      // Both sticks read this same log, so they work from the same list of parts. The engine's cut
      // has just run into the same folder with its log switched on.
      answers.OpenFileAnswers.push_back(log);
      answers.FolderAnswers.push_back(dir);
      answers.SaveFileAnswers.push_back(dir + "stuck.jpg");
      start = Clock::now();
      form.LOG1->trigger();
      stickWindow = std::min(stickWindow, Seconds(start));

      start = Clock::now();
      tarvik::StickObserver quietStick;
      // Reading the log, sticking and saving all count here. The result gets its own name, so it
      // does not overwrite the window's stuck.jpg.
      const tarvik::StickResult result = tarvik::RunStick(tarvik::CutLogReader(log), quietStick);
      tarvik::SaveStickResult(result, dir + "stuck_engine.jpg", tarvik::StickFormat::Jpeg);
      stickEngine = std::min(stickEngine, Seconds(start));
    }
    // res and delay were declared after the form and are destroyed before it, so the form must let
    // go of them first.
    form.SetCompanions(nullptr, nullptr, nullptr, nullptr);
    std::printf("%-30s %12.3f %12.3f %12.3f %12.3f\n", c.Name, cutWindow, cutEngine, stickWindow, stickEngine);
  }
  std::filesystem::remove_all(root);
  return 0;
}
