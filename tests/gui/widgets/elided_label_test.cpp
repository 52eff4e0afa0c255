#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

#include "gui/widgets/elided_label.h"

namespace tarvik {
namespace {

QImage Drawn(QLabel& label) {
  label.resize(160, 14);
  return label.grab().toImage();
}

// The whole text is kept; what is drawn is its middle elided, so the file name shows.
TEST(ElidedLabelTest, ALongPathShowsItsStartAndItsFileName) {
  const QString path = QStringLiteral("/home/user/Pictures/holidays/2026/a very long folder name/photo_0001.jpg");
  ElidedLabel label(path);
  QLabel plain;
  plain.setFont(label.font());
  plain.resize(160, 14);
  const QString shown = plain.fontMetrics().elidedText(path, Qt::ElideMiddle, plain.contentsRect().width());
  ASSERT_TRUE(shown.endsWith(QStringLiteral(".jpg")));
  plain.setText(shown);
  EXPECT_EQ(Drawn(label), Drawn(plain));
  EXPECT_EQ(label.text(), path);

  // A text that fits is drawn as a plain label draws it.
  label.setText(QStringLiteral("/a.jpg"));
  plain.setText(QStringLiteral("/a.jpg"));
  EXPECT_EQ(Drawn(label), Drawn(plain));
}

}  // namespace
}  // namespace tarvik
