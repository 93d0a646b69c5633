#include "tempovar_dlg.h"

#include <httplib.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <chrono>
#include <thread>

#include "resource.h"
#include "system.h"
#include "time_service.h"
#include "time_text.h"

namespace {

QIcon LoadMainIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/resources/icons/tempovar-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

// Runs a function on `context`'s thread and returns once it has run. A
// blocking queued call from that thread itself would hang, so it is called directly.
DialogGuard::UiInvoker InvokerOn(QObject* context) {
  return [context](const std::function<void()>& function) {
    if (QThread::currentThread() == context->thread()) {
      function();
    } else {
      QMetaObject::invokeMethod(context, [&function] { function(); }, Qt::BlockingQueuedConnection);
    }
  };
}

ClockUpdatePlatform RealPlatform() {
  return {NowEpochMs, platform::system,
          [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

}  // namespace

CTempovarDlg::CTempovarDlg(std::function<EpochMs()> fetchServerTime, ClockUpdatePlatform platform)
    : TemplateDialog(TempovarDialogTemplate()),
      m_httpClient(std::make_shared<httplib::Client>(TIME_SERVICE_BASE, "", "")),
      m_hIcon(LoadMainIcon()),
      m_fetchServerTime(std::move(fetchServerTime)),
      m_platform(std::move(platform)),
      m_guard(std::make_shared<DialogGuard>(InvokerOn(this))) {}

CTempovarDlg::CTempovarDlg() : CTempovarDlg(nullptr, RealPlatform()) {
  // The worker's query holds the client too, so a query still running when
  // the dialog is destroyed keeps using a live client.
  m_fetchServerTime = [client = m_httpClient] { return FetchServerTimeMs(*client); };
}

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

  BeginMeasureThread(std::make_unique<MeasureJob>(MeasureJob{m_guard, this, m_platform.now, m_fetchServerTime}));
  return true;
}

void CTempovarDlg::OnDestroy() {
  // The window is closing: cut the worker off before anything is destroyed.
  m_guard->Close([] { QCoreApplication::processEvents(); });
}

void CTempovarDlg::StoreOffset(EpochMs offsetMs) {
  m_offsetMs = offsetMs;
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

void CTempovarDlg::EnableApply() {
  m_btnApply->setEnabled(true);
}

void CTempovarDlg::ShowMessageBox(const std::u16string& text, MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information, ProgramTitle(),
                  QString::fromStdU16String(text), QMessageBox::Ok, this);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void CTempovarDlg::EndDialog(int result) {
  TemplateDialog::EndDialog(result);
}

void CTempovarDlg::OnOK() {
  TemplateDialog::OnOK();
}

void CTempovarDlg::OnBnClickedOk() {
  // Runs on the UI thread and holds the window until the commands have run.
  ::OnBnClickedOk(*this, m_offsetMs, m_platform);
}

QIcon CTempovarDlg::OnQueryDragIcon() const {
  return m_hIcon;
}

void CTempovarDlg::paintEvent(QPaintEvent* event) {
  OnPaint(event);
}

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
