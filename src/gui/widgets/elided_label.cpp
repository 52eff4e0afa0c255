#include "gui/widgets/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace tarvik {

void ElidedLabel::paintEvent(QPaintEvent* event) {
  const QRect area = contentsRect();
  if (fontMetrics().horizontalAdvance(text()) <= area.width()) return QLabel::paintEvent(event);
  QPainter painter(this);
  drawFrame(&painter);
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace tarvik
