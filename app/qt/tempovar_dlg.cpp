#include "tempovar_dlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QIconEngine>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <thread>

#include "press_driver_real.h"
#include "real_services.h"
#include "resource.h"
#include "time_service.h"
#include "time_text.h"

namespace {

// The program's icon from its PNG images (16, 24, 32, 48 and 256 pixels),
// each read only once a size of it is asked for (a window that is never shown
// minimised, or a platform that shows no window icon, reads none), and read
// by Qt's own PNG reader alone: left to guess the format, Qt would load every
// image format plugin to ask each about the file.
class MainIconEngine : public QIconEngine {
 public:
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    QPixmap& image = m_images[ImageFor(side)];
    if (image.isNull()) {
      QImageReader reader(QStringLiteral(":/resources/icons/tempovar-%1.png").arg(ImageFor(side)), "png");
      reader.setAutoDetectImageFormat(false);
      image = QPixmap::fromImage(reader.read());
    }
    return image.width() == side ? image : image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min({size.width(), size.height(), kSizes.back()});
    return {side, side};
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const int side : kSizes) sizes.append(QSize(side, side));
    return sizes;
  }

  QIconEngine* clone() const override { return new MainIconEngine(*this); }
  QString key() const override { return QStringLiteral("MainIconEngine"); }

 private:
  static constexpr std::array<int, 5> kSizes = {16, 24, 32, 48, 256};

  // The smallest image at least `side` pixels wide, else the largest.
  static int ImageFor(int side) {
    for (const int size : kSizes) {
      if (size >= side) return size;
    }
    return kSizes.back();
  }

  std::map<int, QPixmap> m_images;
};

QIcon LoadMainIcon() { return QIcon(new MainIconEngine); }

// Runs a function on `context`'s thread and returns once it has run. A
// blocking queued call from that thread itself would hang, so it is called directly.
DialogGuard::UiInvoker InvokerOn(QObject* context) {
  return [context](const std::function<void()>& function) {
    if (QThread::currentThread() == context->thread()) {
      function();
    } else {
      QMetaObject::invokeMethod(
          context, [&function] { function(); }, Qt::BlockingQueuedConnection);
    }
  };
}

// Drops the user's input to every window of the program while installed; the
// close box still reaches the dialog.
class InputDropper : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        return true;
      default:
        return QObject::eventFilter(watched, event);
    }
  }
};

}  // namespace

CTempovarDlg::CTempovarDlg(TimeQuery fetchServerTime, std::shared_ptr<PressDriver> driver)
    : TemplateDialog(TempovarDialogTemplate()),
      // Started first: the client and its trusted roots are made while the window is built.
      m_httpClient(fetchServerTime ? PendingClient() : PrepareTimeServiceClient()),
      m_hIcon(LoadMainIcon()),
      m_fetchServerTime(fetchServerTime ? std::move(fetchServerTime) : TimeQueryOn(m_httpClient)),
      m_driver(std::move(driver)),
      m_guard(std::make_shared<DialogGuard>(InvokerOn(this))) {}

CTempovarDlg::CTempovarDlg() : CTempovarDlg(nullptr, MakePressDriver()) {}

CTempovarDlg::~CTempovarDlg() {
  // Normally closed already, at the end of the modal loop.
  m_guard->Close([] { QCoreApplication::processEvents(); });
}

void CTempovarDlg::DoDataExchange() {
  DDX_Control(IDC_EDIT_SYSTEM_TIME, m_editSystemTime);
  DDX_Control(IDC_EDIT_WORLD_TIME, m_editWorldTime);
  DDX_Control(IDC_EDIT_DIFFERENCE, m_editDifference);
  DDX_Control(IDOK, m_btnApply);
}

bool CTempovarDlg::OnInitDialog() {
  TemplateDialog::OnInitDialog();
  setWindowIcon(m_hIcon);  // the large and the small icon alike

  QObject::connect(m_btnApply, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });

  // The worker shares the driver, whose clocks may be read from any thread.
  std::shared_ptr<PressDriver> driver = m_driver;
  BeginMeasureThread(std::make_unique<MeasureJob>(MeasureJob{m_guard, this, [driver] { return driver->SystemNowMs(); },
                                                             [driver] { return driver->MonotonicMs(); },
                                                             m_fetchServerTime, WaitForClient(m_httpClient)}));
  return true;
}

void CTempovarDlg::OnDestroy() {
  // The window is closing: cut the worker off before anything is destroyed.
  m_guard->Close([] { QCoreApplication::processEvents(); });
}

void CTempovarDlg::StoreOffset(EpochMs offsetMs, const TimeAnchor& anchor) {
  m_offsetMs = offsetMs;
  m_anchor = anchor;
}

void CTempovarDlg::SetControlText(DialogControl control, const std::u16string& text) {
  const QString qtext = QString::fromStdU16String(text);
  switch (control) {
    case DialogControl::Apply:
      m_btnApply->setText(qtext);
      break;
    case DialogControl::SystemTime:
      m_editSystemTime->setText(qtext);
      break;
    case DialogControl::WorldTime:
      m_editWorldTime->setText(qtext);
      break;
    case DialogControl::Difference:
      m_editDifference->setText(qtext);
      break;
  }
}

void CTempovarDlg::EnableApply() { m_btnApply->setEnabled(true); }

void CTempovarDlg::ShowMessageBox(const std::u16string& text, MessageIcon icon) {
  ProgramMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                        QString::fromStdU16String(text), this);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void CTempovarDlg::EndDialog(int result) { TemplateDialog::EndDialog(result); }

void CTempovarDlg::OnOK() { TemplateDialog::OnOK(); }

void CTempovarDlg::OnCancel() {
  if (m_waiting) {
    m_stopWaiting.request_stop();
    return;
  }
  TemplateDialog::OnCancel();
}

void CTempovarDlg::OnBnClickedOk() {
  // Runs on the UI thread, which serves the window while the press waits for
  // the rights and for the time line's second: a click, a key or an
  // accessibility action meanwhile must not start a press inside the press.
  if (m_pressing) return;
  m_pressing = true;
  UpdateSystemClock(*this, m_anchor, *m_driver);
  m_pressing = false;
}

bool CTempovarDlg::WaitServingWindow(const std::function<bool(std::stop_token)>& work) {
  InputDropper dropper;
  QCoreApplication::instance()->installEventFilter(&dropper);
  m_waiting = true;
  m_stopWaiting = std::stop_source();
  QEventLoop loop;
  bool result = false;
  std::thread worker([&, stop = m_stopWaiting.get_token()] {
    result = work(stop);
    // Queued: runs once the loop below serves it, even if posted before it starts.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  m_waiting = false;
  QCoreApplication::instance()->removeEventFilter(&dropper);
  return result;
}

QIcon CTempovarDlg::OnQueryDragIcon() const { return m_hIcon; }

void CTempovarDlg::paintEvent(QPaintEvent* event) { OnPaint(event); }

void CTempovarDlg::OnPaint(QPaintEvent* event) {
  if (!isMinimized()) {
    TemplateDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const int cx = style()->pixelMetric(QStyle::PM_LargeIconSize);
  const int cy = cx;
  const IconPosition at = MinimizedIconPosition(width(), height(), cx, cy);
  m_hIcon.paint(&painter, at.x, at.y, cx, cy);
}
