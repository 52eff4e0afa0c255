/*
 * Drives the main window through opens of pictures in a temporary or test data folder and checks
 * what it shows during and after the read. The fixture queues a file answer and triggers the menu
 * command, which returns while the read is still going on. A test then looks at the window at
 * once, starts another open over it, or waits for the result. The later tests check the scale of a
 * reduced preview, an open that decodes no pixels, and a first open that fails.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cutting/cut_report.h"
#include "gui/form1.h"
#include "gui/widgets/image_view.h"
#include "gui/widgets/spin_edit.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "settings/ini_file.h"
#include "support/images.h"
#include "support/main_window_harness.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::TestDataDir;
using test::Text;

class PictureOpenTest : public test::MainWindowHarness {
 protected:
  std::string WriteJpeg(const std::string& name, int width, int height) {
    const Bitmap photo = test::MakePhotoLike(width, height, 5);
    const std::vector<std::uint8_t> jpeg =
        EncodeJpeg(photo.Bits(), photo.Stride(), width, height, JpegSettings{90, false});
    const std::string path = Dir.File(name);
    test::WriteAll(path, std::string(jpeg.begin(), jpeg.end()));
    return path;
  }
  // Asks for the file through the menu without waiting for it to be read.
  void StartOpen(const std::string& path) {
    // Queued before the trigger, because the command asks for its file while it runs.
    Questions.OpenFileAnswers.push_back(path);
    Form->N1->trigger();
  }
};

TEST_F(PictureOpenTest, TheWindowKeepsTakingMessagesWhileAPictureIsRead) {
  // Large enough for the read to outlast several timer ticks; a small picture could be done before
  // the second one.
  const std::string path = WriteJpeg("big.jpg", 3000, 2000);
  StartOpen(path);
  // The command has returned with nothing read yet: the result comes by a queued call.
  EXPECT_TRUE(Form->Opening());
  EXPECT_EQ(Text(Form->Label_FN_name), "...");
  EXPECT_EQ(Form->cursor().shape(), Qt::BusyCursor);
  EXPECT_FALSE(Form->SpeedButton2->isEnabled());
  int ticks = 0;
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Ticks after the read has ended prove nothing, so they are left out of the count.
    if (Form->Opening()) ++ticks;
  });
  timer.start();
  WaitForOpen();
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_GE(ticks, 2);
  EXPECT_EQ(Form->ImagePath(), path);
  EXPECT_EQ(Form->ShownPicture().Width(), 3000);
  EXPECT_EQ(Form->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(Form->SpeedButton2->isEnabled());
  EXPECT_EQ(Text(Form->Label_Progress), "0 %");
}

TEST_F(PictureOpenTest, ASecondOpenReplacesTheFirst) {
  const std::string big = WriteJpeg("big.jpg", 2000, 1500);
  const std::string small = TestDataDir() + "bmp/good/rgb24.bmp";
  const std::string missing = Dir.File("missing.jpg");
  // The first one replaced, whether it would have loaded or failed.
  for (const std::string& first : {big, missing}) {
    SCOPED_TRACE(first);
    StartOpen(first);
    // No wait between the two opens: the first must still be pending when the second takes its
    // place.
    StartOpen(small);
    WaitForOpen();
    // Time for a dropped result to arrive, were it not dropped.
    for (int i = 0; i < 50; ++i) {
      // Results come by queued calls, so the loop has to process events, not just sleep; 50 rounds
      // of 4 ms give a late one at least 200 ms.
      QCoreApplication::processEvents();
      QThread::msleep(4);
    }
    // With the missing file first, this shows that the error of a replaced open is dropped along
    // with its result.
    EXPECT_TRUE(Questions.Errors.empty());
    EXPECT_EQ(Form->ImagePath(), small);
    EXPECT_EQ(Form->ShownPicture().Width(), 127);
    EXPECT_EQ(Text(Form->Label_FN_name), small);
  }
}

// A picture above the cap is read only as large as the preview bound asks: by libjpeg's
// scaling up to 1/8, then by the mean of squares; a BMP by the mean of squares alone.
TEST_F(PictureOpenTest, APreviewIsReducedUntilItFitsTheBound) {
  // 1500 x 1000 is 1.5 million pixels, over this cap, so each open below gives a preview.
  IniWriteInteger(Settings(), "IMAGE", "MaxMegapixels", 1);
  const std::string jpeg = WriteJpeg("big.jpg", 1500, 1000);
  const std::string bmp = Dir.File("big.bmp");
  WriteBmp(bmp, test::MakePhotoLike(1500, 1000, 2));
  // Sides round up, and past 1/8 the scale goes on in multiples of 8. For 20000, 1/8 gives 188 x
  // 125 = 23500, too many, and 1/16 gives 94 x 63 = 5922. For 40 * 27 = 1080, 1/32 still gives 47
  // x 32 = 1504, so 1/40 with 38 x 25 = 950 is taken, though 1/38 would fit too. A bound of 375 *
  // 250 is met exactly by 1/4.
  const struct {
    const std::string& Path;
    std::int64_t PreviewPixels;
    int Scale;
  } cases[] = {
      {jpeg, 0, 2}, {jpeg, 375 * 250, 4}, {jpeg, 20000, 16}, {jpeg, 40 * 27, 40}, {bmp, 0, 2}, {bmp, 20000, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + " " + std::to_string(c.PreviewPixels));
    Form->PreviewPixels = c.PreviewPixels;
    Open(c.Path);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    const Picture& shown = Form->ShownPicture();
    EXPECT_EQ(shown.Scale(), c.Scale);
    EXPECT_EQ(shown.Width(), (1500 + c.Scale - 1) / c.Scale);
    EXPECT_EQ(shown.Height(), (1000 + c.Scale - 1) / c.Scale);
    // The line names the size of the file's picture, height first, not that of the preview.
    EXPECT_EQ(Text(Form->Label_FN_attr),
              PictureInfoLine(1000, 1500, FileSizeOf(c.Path)) + "   Показан эскиз 1:" + std::to_string(c.Scale));
  }

  // Beyond 1/8, each pixel is the rounded mean of a square of libjpeg's 1/8 rows.
  Form->PreviewPixels = 20000;
  Open(jpeg);
  // 1/16 is libjpeg's 1/8 halved once more, so a preview pixel covers up to 2 x 2 pixels of these
  // rows.
  JpegFileReader eighth(jpeg, ReadLimits{}, 8);
  Bitmap rows(eighth.Width(), eighth.Height());
  eighth.ReadRows(rows, eighth.Height());
  const Bitmap& shown = Form->ShownPicture().AsBitmap();
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{37, 21}, std::pair{93, 62}}) {
    for (int c = 0; c < 3; ++c) {
      unsigned sum = 0;
      unsigned area = 0;
      // Squares at the edge are cut short: the rows are 188 x 125, so for y = 62 only row 124
      // exists and the area is 2, not 4.
      for (int dy = 0; dy < 2 && 2 * y + dy < rows.Height(); ++dy) {
        for (int dx = 0; dx < 2 && 2 * x + dx < rows.Width(); ++dx, ++area)
          sum += rows.Row(2 * y + dy)[3 * (2 * x + dx) + c];
      }
      // Adding half the area rounds to nearest with halves going up: a sum of 10 over 4 pixels
      // gives (10 + 2) / 4 = 3.
      EXPECT_EQ(shown.Row(y)[3 * x + c], (sum + area / 2) / area) << x << "," << y;
    }
  }
}

TEST_F(PictureOpenTest, AnUnseenOpenReadsOnlyTheSizeAndStillCuts) {
  const std::string path = WriteJpeg("photo.jpg", 64, 48);
  Form->CB_NotView_Picture->click();
  Open(path);
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_TRUE(Form->ImageOpened());
  EXPECT_EQ(Form->ShownPicture().Width(), 20);  // the placeholder: no pixels were decoded
  EXPECT_EQ(Text(Form->Label_FN_attr), PictureInfoLine(48, 64, FileSizeOf(path)));
  std::filesystem::create_directories(Dir.File("out"));
  Questions.FolderAnswers.push_back(Dir.File("out"));
  Form->SE_dH_part->setValue(2);
  Form->SE_dW_part->setValue(2);
  Form->SpeedButton2->click();
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  // Half of 64: the cut took its pixels from the file, not from the 20 pixel wide placeholder.
  EXPECT_EQ(JpegFileReader(Dir.File("out/photo_2-2.jpg")).Width(), 32);
}

TEST_F(PictureOpenTest, AFailedFirstOpenLeavesNoEmptySquare) {
  Open(Dir.File("missing.jpg"));
  ASSERT_EQ(Questions.Errors.size(), 1u);
  EXPECT_TRUE(Form->ImageMain->isHidden());
  EXPECT_FALSE(Form->ImageOpened());
  // The busy cursor has to be taken back on the failing path as well.
  EXPECT_EQ(Form->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace tarvik
