#include <QApplication>
#include <QFrame>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "gui/form1.h"
#include "gui/widgets/image_view.h"
#include "imaging/picture.h"
#include "support/fake_questions.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

// A picture whose pixel (x, y) is (x mod 256, y mod 256, 7): any misplaced pixel shows.
Picture Ramp(int width, int height) {
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x);
      row[3 * x + 1] = static_cast<std::uint8_t>(y);
      row[3 * x + 2] = 7;
    }
  }
  return Picture::FromBitmap(std::move(bitmap));
}

class ImageViewTest : public ::testing::Test {
 protected:
  ImageViewTest() {
    Area.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Area.setLineWidth(2);
    Area.resize(300, 200);
    View = new ImageView(&Area);
    View->move(2, 2);
    Area.show();
  }

  QFrame Area;
  ImageView* View = nullptr;
};

TEST_F(ImageViewTest, DrawsTheVisiblePartStraightFromThePixels) {
  View->SetPicture(Ramp(1000, 800));
  EXPECT_EQ(View->size(), QSize(1000, 800));
  View->move(-500, -300);  // shows the picture from (502, 302) on
  const QImage shot = Area.grab().toImage();
  for (const QPoint at : {QPoint(10, 10), QPoint(150, 100), QPoint(290, 190)}) {
    const QPoint source = at - View->pos();
    EXPECT_EQ(shot.pixelColor(at), QColor(source.x() % 256, source.y() % 256, 7)) << at.x() << "," << at.y();
  }
}

TEST_F(ImageViewTest, StretchKeepsOneScaledCopyPerSize) {
  View->SetPicture(Ramp(1000, 800));
  View->SetAutoSize(false);
  View->SetAlignedToClient(true);
  View->SetStretch(true);
  EXPECT_EQ(View->geometry(), Area.contentsRect());

  QImage shot = Area.grab().toImage();
  ASSERT_EQ(View->ScaledCache().size(), View->size());
  const qint64 key = View->ScaledCache().cacheKey();
  shot = Area.grab().toImage();
  EXPECT_EQ(View->ScaledCache().cacheKey(), key);  // repainting reuses the copy
  // The far corner of the picture lands in the far corner of the view.
  const QColor corner = shot.pixelColor(Area.contentsRect().bottomRight());
  EXPECT_NEAR(corner.red(), 999 % 256, 12);
  EXPECT_NEAR(corner.green(), 799 % 256, 12);

  Area.resize(400, 260);
  EXPECT_EQ(View->geometry(), Area.contentsRect());
  Area.grab();
  EXPECT_EQ(View->ScaledCache().size(), View->size());
  EXPECT_NE(View->ScaledCache().cacheKey(), key);
}

TEST(ScaleForStretchTest, ThinsLargeSourcesAndKeepsTheLayout) {
  struct Case {
    QSize Source;
    QSize Target;
  };
  const Case cases[] = {
      {{4000, 3000}, {200, 100}},  // thinned first
      {{300, 200}, {200, 100}},    // filtered directly
      {{20, 20}, {300, 500}},      // enlarged
  };
  for (const Case& c : cases) {
    QImage source(c.Source, QImage::Format_RGB888);
    source.fill(Qt::blue);
    for (int y = 0; y < source.height(); ++y) {
      for (int x = 0; x < source.width() / 2; ++x) source.setPixelColor(x, y, Qt::red);
    }
    const QImage scaled = ScaleForStretch(source, c.Target);
    ASSERT_EQ(scaled.size(), c.Target);
    EXPECT_EQ(scaled.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(scaled.pixelColor(c.Target.width() - 1, c.Target.height() - 1), QColor(Qt::blue));
  }
  EXPECT_TRUE(ScaleForStretch(QImage(), QSize(10, 10)).isNull());
}

TEST(ImageViewMouseTest, ARealDragKeepsTheGrabbedPointUnderTheMouse) {
  test::TempDir dir;
  test::FakeQuestions questions;
  TForm1 form(questions, dir.File("Tarvik"));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.ImageMain->SetPicture(Ramp(400, 300));
  form.ImageMain->show();
  ImageView* view = form.ImageMain;

  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(view, QPoint(25, 30));
  EXPECT_EQ(view->pos(), QPoint(17, 22));
  // The same point on screen, now (10, 10) in the moved control's coordinates, moves nothing.
  QTest::mouseMove(view, QPoint(10, 10));
  EXPECT_EQ(view->pos(), QPoint(17, 22));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_FALSE(form.Dragging());
  QTest::mouseMove(view, QPoint(50, 50));
  EXPECT_EQ(view->pos(), QPoint(17, 22));
  EXPECT_TRUE(questions.Errors.empty());
}

}  // namespace
}  // namespace tarvik
