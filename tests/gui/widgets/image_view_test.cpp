#include <QApplication>
#include <QFrame>
#include <QTest>
#include <QWheelEvent>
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

TEST(ZoomMath, FitZoomKeepsProportionsAndTheWholePicture) {
  struct Case {
    QSize Picture, Area;
    double Zoom;
  } cases[] = {
      {{6000, 4000}, {1596, 865}, 865.0 / 4000},  // the height limits
      {{4000, 1000}, {800, 600}, 0.2},            // the width limits
      {{100, 50}, {400, 400}, 4.0},               // a small picture is enlarged
      {{0, 50}, {400, 400}, 1.0},
      {{100, 50}, {0, 0}, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(FitZoomOf(c.Picture, c.Area), c.Zoom);
    const QSize shown = ZoomedSize(c.Picture, c.Zoom);
    if (!c.Picture.isEmpty() && !c.Area.isEmpty()) {
      EXPECT_LE(shown.width(), c.Area.width());
      EXPECT_LE(shown.height(), c.Area.height());
      EXPECT_TRUE(shown.width() == c.Area.width() || shown.height() == c.Area.height());
    }
  }
  EXPECT_EQ(ZoomedSize({3, 3}, 0.01), QSize(1, 1));
}

TEST(ZoomMath, StepsMeetOneAndStayInRange) {
  struct Case {
    double From, Steps, Min, Max, To;
  } cases[] = {
      {1.0, 1, 0.1, 32, 1.25},   {1.0, -1, 0.1, 32, 0.8},
      {1.0, 2, 0.1, 32, 1.5625}, {0.7, 1, 0.1, 32, 0.875},
      {0.9, 1, 0.1, 32, 1.0},                                               // passing 1 stops there
      {1.1, -1, 0.1, 32, 1.0},   {30, 1, 0.1, 32, 32},                      // the range's ends
      {0.11, -1, 0.1, 32, 0.1},  {1.0, 0.25, 0.1, 32, 1.0573712634405641},  // a touchpad's part of a notch
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SteppedZoom(c.From, c.Steps, c.Min, c.Max), c.To, 1e-9) << c.From << " " << c.Steps;
  }
}

TEST(ZoomMath, TheAnchoredPointStaysUnderThePointer) {
  const QPoint anchor(150, 90);
  for (const double to : {0.5, 2.0, 3.7}) {
    const QPoint topLeft = ZoomedTopLeft(QPoint(-40, 10), 1.5, to, anchor);
    // The picture's point under the anchor before and after.
    EXPECT_NEAR((anchor.x() + 40) / 1.5, (anchor.x() - topLeft.x()) / to, 1.0 / to);
    EXPECT_NEAR((anchor.y() - 10) / 1.5, (anchor.y() - topLeft.y()) / to, 1.0 / to);
  }
  EXPECT_EQ(ZoomedTopLeft(QPoint(2, 2), 1, 1, anchor), QPoint(2, 2));
}

TEST(ZoomMath, OnlyThePixelsBehindTheExposedRectangleAreRead) {
  EXPECT_EQ(SourceRectFor(QRect(0, 0, 100, 50), 2, 2, {1000, 1000}), QRect(0, 0, 50, 25));
  EXPECT_EQ(SourceRectFor(QRect(3, 3, 4, 4), 2, 2, {1000, 1000}), QRect(1, 1, 3, 3));
  EXPECT_EQ(SourceRectFor(QRect(0, 0, 100, 100), 0.5, 0.5, {120, 150}), QRect(0, 0, 120, 150));
  EXPECT_EQ(SourceRectFor(QRect(1990, 0, 100, 10), 2, 2, {1000, 1000}), QRect(995, 0, 5, 5));
}

// A picture of one colour.
Picture Plain(int width, int height, QColor colour) {
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(colour.red());
      row[3 * x + 1] = static_cast<std::uint8_t>(colour.green());
      row[3 * x + 2] = static_cast<std::uint8_t>(colour.blue());
    }
  }
  return Picture::FromBitmap(std::move(bitmap));
}

bool Light(const QColor& c) { return c.red() >= 190 && c.green() >= 190 && c.blue() >= 190; }
bool Dark(const QColor& c) { return c.red() < 60 && c.green() < 60 && c.blue() < 60; }

// The pixels of a row across [from, to): "l" light, "d" dark, "." anything else.
std::string Across(const QImage& shot, int from, int to, int y) {
  std::string tones;
  for (int x = from; x < to; ++x) {
    const QColor c = shot.pixelColor(x, y);
    tones += Dark(c) ? 'd' : Light(c) ? 'l' : '.';
  }
  return tones;
}

// A dark line edged with light on both sides, and the picture's own colour around.
bool EdgedLine(const std::string& tones) {
  const auto firstDark = tones.find('d');
  const auto lastDark = tones.rfind('d');
  return firstDark != std::string::npos && firstDark > 0 && lastDark + 1 < tones.size() &&
         tones[firstDark - 1] == 'l' && tones[lastDark + 1] == 'l' &&
         tones.find_first_not_of('d', firstDark) == lastDark + 1;
}

TEST_F(ImageViewTest, GridLinesShowOnAnyPictureAndFollowTheZoom) {
  for (const QColor colour : {QColor(Qt::red), QColor(Qt::white), QColor(Qt::black)}) {
    SCOPED_TRACE(colour.name().toStdString());
    View->SetPicture(Plain(200, 100, colour));
    // Two columns, no overlap: one line between them, where the second begins.
    View->SetGrid({Rect{0, 0, 100, 100}, Rect{100, 0, 200, 100}}, 200, 100);
    for (const double zoom : {1.0, 0.5}) {
      View->ZoomAt(zoom, QPoint(2, 2));
      const QImage shot = View->grab().toImage();
      const int line = static_cast<int>(100 * zoom);
      const int y = static_cast<int>(70 * zoom);
      const std::string tones = Across(shot, line - 4, line + 5, y);
      // On red both tones show; on white the dark line does, on black its light edges.
      if (colour == Qt::red) {
        EXPECT_TRUE(EdgedLine(tones)) << zoom << " " << tones;
      } else {
        EXPECT_NE(tones.find(colour == Qt::white ? 'd' : 'l'), std::string::npos) << zoom << " " << tones;
      }
      EXPECT_EQ(shot.pixelColor(line - 12, y), colour) << zoom;
    }
  }
}

TEST_F(ImageViewTest, OverlapsAreHatchedBandsSoTwoByTwoStaysTwoByTwo) {
  View->SetPicture(Plain(200, 200, QColor(128, 128, 128)));
  // A 2 x 2 cut with overlaps of 40: the second column and row reach back into the first.
  View->SetGrid({Rect{0, 0, 100, 100}, Rect{60, 0, 200, 100}, Rect{0, 60, 100, 200}, Rect{60, 60, 200, 200}}, 200, 200);
  const QImage shot = View->grab().toImage();
  const int y = 30;
  // A dark solid line inside the picture only where the first column ends.
  std::vector<int> solid;
  for (int x = 3; x < 197; ++x) {
    bool all = true;
    for (int row = 25; row < 50; ++row) all = all && Dark(shot.pixelColor(x, row));
    if (all) solid.push_back(x);
  }
  ASSERT_FALSE(solid.empty());
  EXPECT_GE(solid.front(), 99);
  EXPECT_LE(solid.back(), 101);
  EXPECT_LE(solid.size(), 2u);
  EXPECT_TRUE(Dark(shot.pixelColor(100, y)));
  // The shared band is hatched; what one part holds alone shows as it is.
  const QColor grey(128, 128, 128);
  int hatched = 0;
  for (int x = 62; x < 97; ++x) hatched += shot.pixelColor(x, y) != grey ? 1 : 0;
  EXPECT_GT(hatched, 6);
  for (const int x : {5, 30, 57, 104, 150, 196}) EXPECT_EQ(shot.pixelColor(x, y), grey) << x;
  // The band's edge is dashed: dark and light along it.
  int dark = 0;
  int light = 0;
  for (int row = 20; row < 50; ++row) {
    dark += Dark(shot.pixelColor(60, row)) ? 1 : 0;
    light += Light(shot.pixelColor(60, row)) ? 1 : 0;
  }
  EXPECT_GT(dark, 3);
  EXPECT_GT(light, 3);
}

TEST_F(ImageViewTest, FittedAndZoomedShowTheRightPixels) {
  View->SetPicture(Ramp(1000, 800));
  View->SetFitted(true);
  const QRect area = Area.contentsRect();
  // 296 x 196 of room: the height limits, 196 / 800.
  EXPECT_EQ(View->geometry(), QRect(area.topLeft(), ZoomedSize({1000, 800}, 196.0 / 800)));
  EXPECT_DOUBLE_EQ(View->Zoom(), 196.0 / 800);
  Area.resize(500, 300);
  EXPECT_EQ(View->height(), Area.contentsRect().height());
  View->SetLeft(50);  // a fitted picture stays in place
  EXPECT_EQ(View->pos(), Area.contentsRect().topLeft());

  // Twice the size around (50, 40): the picture's point (24, 19) stays under it.
  View->ZoomAt(1.0, QPoint(2, 2));
  View->ZoomAt(2.0, QPoint(50, 40));
  EXPECT_FALSE(View->Fitted());
  EXPECT_TRUE(View->AutoSize());
  EXPECT_EQ(View->size(), QSize(2000, 1600));
  const QImage shot = Area.grab().toImage();
  for (const QPoint at : {QPoint(50, 40), QPoint(51, 41), QPoint(200, 150)}) {
    const QPoint source((at.x() - View->x()) / 2, (at.y() - View->y()) / 2);
    const QColor seen = shot.pixelColor(at);
    EXPECT_EQ(seen, QColor(source.x() % 256, source.y() % 256, 7)) << at.x() << "," << at.y();
  }
  // Zoomed out to no more than the view holds, the picture is drawn from one scaled copy; a
  // larger reduction is drawn from the part exposed.
  View->ZoomAt(0.25, QPoint(2, 2));
  Area.grab();
  EXPECT_EQ(View->ScaledCache().size(), QSize(250, 200));
  View->ZoomAt(0.5, QPoint(2, 2));
  const QImage reduced = Area.grab().toImage();
  EXPECT_EQ(View->ScaledCache().size(), QSize(250, 200));
  const QColor far = reduced.pixelColor(Area.contentsRect().bottomRight());
  EXPECT_NEAR(far.red(), (2 * (Area.contentsRect().right() - View->x())) % 256, 8);
}

TEST_F(ImageViewTest, TheWheelScrollsUpToTheEdgesAndCtrlWheelAsksForAZoom) {
  View->SetPicture(Ramp(1000, 800));
  double asked = 0;
  QPoint at;
  QObject::connect(View, &ImageView::ZoomAsked, [&](double steps, QPoint anchor) {
    asked = steps;
    at = anchor;
  });
  const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(30, 40), View->mapToGlobal(QPointF(30, 40)), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(View, &event);
  };
  wheel(QPoint(0, -120), Qt::NoModifier);  // down a notch
  EXPECT_EQ(View->pos(), QPoint(2, 2 - 60));
  wheel(QPoint(0, -120), Qt::ShiftModifier);  // across
  EXPECT_EQ(View->pos(), QPoint(2 - 60, 2 - 60));
  for (int i = 0; i < 40; ++i) wheel(QPoint(0, -120), Qt::NoModifier);
  // The picture's bottom stops at the area's bottom.
  EXPECT_EQ(View->y() + View->height(), Area.contentsRect().bottom() + 1);
  for (int i = 0; i < 40; ++i) wheel(QPoint(0, 120), Qt::NoModifier);
  EXPECT_EQ(View->y(), 2);
  EXPECT_EQ(asked, 0);
  wheel(QPoint(0, 240), Qt::ControlModifier);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(at, View->mapToParent(QPoint(30, 40)));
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
