#pragma once

#include <QLabel>

namespace tarvik {

// A one-line label that keeps its whole text but draws the middle of a text too long for it
// as "…", so both the start of a path and its file name stay in sight.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarvik
