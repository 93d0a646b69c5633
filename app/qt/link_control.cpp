#include "link_control.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <utility>

namespace {

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

LinkControl::LinkControl(const QString& text, QUrl url, QWidget* parent) : QLabel(text, parent), m_url(std::move(url)) {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
  setPalette(palette);
}

void LinkControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Open();
  }
  event->accept();
}

void LinkControl::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event) || event->key() == Qt::Key_Space) {
    event->accept();  // the dialog must not see it
    return;
  }
  QLabel::keyPressEvent(event);
}

void LinkControl::keyReleaseEvent(QKeyEvent* event) {
  if (IsEnter(event)) {
    event->accept();
    if (!event->isAutoRepeat()) {
      Open();
    }
    return;
  }
  QLabel::keyReleaseEvent(event);
}

void LinkControl::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (hasFocus()) {
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void LinkControl::Open() { QDesktopServices::openUrl(m_url); }
