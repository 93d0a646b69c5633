#include "link_control.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <utility>

namespace {

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

LinkControl::LinkControl(const QString& text, QUrl url, QWidget* parent) : QLabel(text, parent), m_url(std::move(url)) {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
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
  QPainter painter(this);
  // The underline below the line's descent: the font's own runs through the
  // dots below Persian letters. Under the text, just below its line where the
  // control has room, at the font's line width (in device-independent pixels,
  // so it scales with the screen).
  const QFontMetricsF metrics(font());
  // Placed as QLabel places plain text: by the text's own direction.
  const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  const QRect extent = style()->itemTextRect(fontMetrics(), contentsRect(),
                                             static_cast<int>(QStyle::visualAlignment(direction, alignment()).toInt()),
                                             isEnabled(), text());
  const qreal thickness = std::max<qreal>(1, metrics.lineWidth());
  const qreal top = std::min<qreal>(extent.top() + metrics.ascent() + metrics.descent(), height() - thickness);
  painter.fillRect(QRectF(extent.left(), top, extent.width(), thickness),
                   palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void LinkControl::Open() { QDesktopServices::openUrl(m_url); }
