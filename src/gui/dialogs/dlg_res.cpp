/*
 * Keeps a growing list of result lines in a modeless tool window, with one button to hide it and
 * one to copy the lines. Each line added or replaced is measured by the delegate, which holds the
 * widest width so far and makes the list lay itself out anew when that grows. The list widget is
 * the one store of the lines: Lines reads them back from it for the clipboard. Scrolling is put
 * off to the event loop, so a burst of lines costs one scroll.
 */
#include "gui/dialogs/dlg_res.h"

#include "gui/widgets/qt_helpers.h"

#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/clipboard.h"

namespace tarvik {
namespace {

// A page with a red arrow pointing at a second page; Qt greys it for the disabled state.
QIcon CopyIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::white);
  // With a one-pixel pen this covers x 0 to 7 and y 0 to 9; the second page covers 8 to 15 and 6
  // to 15, so the two meet and fill the 16-pixel width.
  painter.drawRect(0, 0, 7, 9);
  painter.drawRect(8, 6, 7, 9);
  painter.setPen(QPen(Qt::red, 2));
  painter.drawLine(3, 11, 3, 13);
  painter.drawLine(3, 13, 7, 13);
  painter.setPen(Qt::red);
  painter.setBrush(Qt::red);
  const QPoint head[] = {{5, 11}, {8, 13}, {5, 15}};
  painter.drawPolygon(head, 3);
  // Painting has to end before the pixmap is copied into the icon.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

// Every line gets the width of the widest line so far, so a long line widens the list (which
// then scrolls sideways) instead of being cut short; one size for all keeps the list quick
// with tens of thousands of lines.
class ListLineDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The list has uniform item sizes and may ask for one row's hint to stand for the rest, so the
  // widest width is returned whichever row is asked about.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {std::max(Widest_, size.width()), size.height()};
  }

  void Measure(const QListWidget& list, const QString& text, int row) {
    // The text's margins on both sides, as the style lays out an item's text.
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    const int width = list.fontMetrics().horizontalAdvance(text) + 2 * margin;
    // Only growth triggers a new layout: with 200 held, a line of 180 changes nothing, while one
    // of 260 raises the width and signals the view.
    if (width <= Widest_) return;
    Widest_ = width;
    emit sizeHintChanged(list.model()->index(row, 0));
  }

  // Belongs with emptying the list; otherwise the next lines would keep the sideways scroll range
  // of the old ones.
  void Reset() { Widest_ = 0; }

 private:
  int Widest_ = 0;
};

TDlg_Res::TDlg_Res(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Dlg_Res"));
  setWindowTitle(QStringLiteral("Результат : "));
  resize(291, 280);
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  GroupBox_Res = new QGroupBox(this);
  GroupBox_Res->setObjectName(QStringLiteral("GroupBox_Res"));
  auto* groupLayout = new QVBoxLayout(GroupBox_Res);
  groupLayout->setContentsMargins(4, 4, 4, 4);
  ListRes = new QListWidget(GroupBox_Res);
  ListRes->setObjectName(QStringLiteral("ListRes"));
  ListRes->setSortingEnabled(false);
  ListRes->setUniformItemSizes(true);
  ListRes->setStyleSheet(QStringLiteral("QListWidget { background: silver; }"));
  ListRes->setTextElideMode(Qt::ElideNone);
  ListRes->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Lines_ = new ListLineDelegate(ListRes);
  // The list does not take ownership of a delegate set this way; this one is deleted with the list
  // because the list is its parent.
  ListRes->setItemDelegate(Lines_);
  groupLayout->addWidget(ListRes);
  layout->addWidget(GroupBox_Res, 1);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(27);
  SpeedButton1 = new QToolButton(Panel1);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setText(QStringLiteral("Закрыть"));
  SpeedButton1->setGeometry(8, 2, 89, 22);
  SpeedButton1->setFocusPolicy(Qt::NoFocus);
  SpeedButton2 = new QToolButton(Panel1);
  SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
  SpeedButton2->setIcon(CopyIcon());
  SpeedButton2->setIconSize(QSize(16, 16));
  SpeedButton2->setToolTip(QStringLiteral("Скопировать в Clipboard"));
  SpeedButton2->setGeometry(128, 2, 23, 22);
  SpeedButton2->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(Panel1);

  connect(SpeedButton1, &QToolButton::clicked, this, &TDlg_Res::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TDlg_Res::SpeedButton2Click);
}

void TDlg_Res::Clear() {
  ListRes->clear();
  Lines_->Reset();
}

void TDlg_Res::AddLine(const std::string& line) {
  const QString text = Q(line);
  ListRes->addItem(text);
  Lines_->Measure(*ListRes, text, ListRes->count() - 1);
  ScrollToEndSoon();
}

void TDlg_Res::ReplaceLastLine(const std::string& line) {
  if (ListRes->count() == 0) {
    AddLine(line);
    return;
  }
  const QString text = Q(line);
  // The width held does not shrink when the new text is shorter. No scroll is asked for, as the
  // number of rows stays the same.
  ListRes->item(ListRes->count() - 1)->setText(text);
  Lines_->Measure(*ListRes, text, ListRes->count() - 1);
}

void TDlg_Res::ScrollToEndSoon() {
  if (ScrollPending_) return;
  ScrollPending_ = true;
  // Runs when control returns to the event loop. The flag drops further requests until then and is
  // cleared first, so later lines can ask again; naming the window as context cancels the call if
  // the window is destroyed.
  QTimer::singleShot(0, this, [this] {
    ScrollPending_ = false;
    ListRes->scrollToBottom();
  });
}

void TDlg_Res::PlaceBesideOwner() {
  const QWidget* owner = parentWidget();
  if (!owner || !owner->isVisible()) {
    CentreOnScreen(*this);
    return;
  }
  const QRect main = owner->frameGeometry();
  const QScreen* screen = owner->screen();
  const QRect area = screen ? screen->availableGeometry() : main;
  // Before the first showing the frame is not known yet; allow for a title bar and borders.
  const QSize frame = size() + QSize(8, 30);
  constexpr int Gap = 4;
  // QRect::right() is the last pixel inside, hence the + 1. On a screen 0 to 1919 with a frame 299
  // wide, a main window at 100 to 899 puts the list at 904. One at 1000 to 1799 leaves no room on
  // the right, so the list goes to 1000 - 4 - 299 = 697. One that fills the screen gives 1920 -
  // 299 = 1621.
  int x = main.right() + 1 + Gap;
  if (x + frame.width() > area.right() + 1) {
    const int left = main.left() - Gap - frame.width();
    // Neither side has room: keep to the screen's right edge, off the main window's middle.
    x = left >= area.left() ? left : std::max(area.left(), area.right() + 1 - frame.width());
  }
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires, when the screen is shorter than the window; the top edge then wins.
  const int y = std::clamp(main.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
  move(x, y);
}

std::vector<std::string> TDlg_Res::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(ListRes->count()));
  for (int i = 0; i < ListRes->count(); ++i) lines.push_back(ListRes->item(i)->text().toStdString());
  return lines;
}

int TDlg_Res::Count() const { return ListRes->count(); }

void TDlg_Res::ShowFront() {
  // Placed once, so a position the user has moved the window to survives hiding and showing.
  if (!Placed_) {
    PlaceBesideOwner();
    Placed_ = true;
  }
  show();
  raise();
}

void TDlg_Res::SpeedButton1Click() { hide(); }

void TDlg_Res::SpeedButton2Click() {
  const std::vector<std::string> lines = Lines();
  // An empty list is still passed as a list, not as nullptr, so the clipboard's former text is
  // replaced in that case too.
  CopyLinesToClipboard(&lines);
}

}  // namespace tarvik
