// bench_dialog: start-up and button figures of the dialog, each run as a whole
// process that exits as soon as its moment has come.
//
//   bench_dialog start      the program's own start-up (same calls as main):
//                           exits 0 when the apply button, enabled, is first painted
//   bench_dialog press      as start, then clicks the button once and prints
//                           "press_ms=N", N = milliseconds from the click to the
//                           result box (COMSPEC must name a recorder)
//   bench_dialog bare W H   a bare QDialog of W x H pixels: exits 0 at its first paint
//   bench_dialog label W H  the same with one label, the template's longest
//                           static text in the dialog's font and faces: exits 0
//                           at the label's first paint (the floor of any text)
//
// "start" also prints the dialog's size as "size=WxH". Any message box other
// than the press's result (the connection error) exits 1.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog_template.h"
#include "template_dialog.h"
#include "tempovar_app.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Start, Press, Bare, Label };

// Watches the whole application for the moment being measured.
class Watcher : public QObject {
 public:
  explicit Watcher(Mode mode) : m_mode(mode) {}

  bool eventFilter(QObject* object, QEvent* event) override {
    if (m_mode == Mode::Bare) {
      if (event->type() == QEvent::Paint && qobject_cast<QDialog*>(object) != nullptr) _exit(0);
      return false;
    }
    if (m_mode == Mode::Label) {
      if (event->type() == QEvent::Paint && qobject_cast<QLabel*>(object) != nullptr) _exit(0);
      return false;
    }
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(object) != nullptr) {
      if (!m_clicked) {
        std::fprintf(stderr, "bench_dialog: a message box came before the button was enabled\n");
        _exit(1);
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_clickedAt).count();
      std::printf("press_ms=%.3f\n", ms);
      std::fflush(stdout);
      _exit(0);
    }
    auto* button = qobject_cast<QPushButton*>(object);
    if (button == nullptr) return false;
    if (event->type() == QEvent::EnabledChange && button->isEnabled() && m_button == nullptr) {
      m_button = button;
      if (m_mode == Mode::Press) {
        QTimer::singleShot(0, button, [this] {
          m_clicked = true;
          m_clickedAt = Clock::now();
          m_button->click();
        });
      }
    } else if (event->type() == QEvent::Paint && button == m_button && m_mode == Mode::Start) {
      const QWidget* dialog = button->window();
      std::printf("size=%dx%d\n", dialog->width(), dialog->height());
      std::fflush(stdout);
      _exit(0);
    }
    return false;
  }

 private:
  Mode m_mode;
  QPushButton* m_button = nullptr;
  bool m_clicked = false;
  Clock::time_point m_clickedAt;
};

int Usage() {
  std::fprintf(stderr, "usage: bench_dialog start | press | bare W H | label W H\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) return Usage();
  Mode mode;
  if (std::strcmp(argv[1], "start") == 0) {
    mode = Mode::Start;
  } else if (std::strcmp(argv[1], "press") == 0) {
    mode = Mode::Press;
  } else if (std::strcmp(argv[1], "bare") == 0 && argc == 4) {
    mode = Mode::Bare;
  } else if (std::strcmp(argv[1], "label") == 0 && argc == 4) {
    mode = Mode::Label;
  } else {
    return Usage();
  }

  Watcher watcher(mode);

  if (mode == Mode::Bare || mode == Mode::Label) {
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    if (mode == Mode::Label) (void)UseOnlyDialogFaces();
    QApplication application(qtArgc, qtArgv);
    application.installEventFilter(&watcher);
    QDialog dialog;
    dialog.setFixedSize(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == Mode::Label) {
      std::u16string text;
      for (const ControlTemplate& control : TempovarDialogTemplate().controls) {
        if (control.kind == ControlKind::StaticText && control.text.size() > text.size()) text = control.text;
      }
      auto* label = new QLabel(QString::fromStdU16String(text), &dialog);
      label->setFont(DialogFont());
      label->move(8, 8);
    }
    dialog.exec();
    return 1;
  }

  // The program's own start-up, with the watcher added.
  CTempovarApp app;
  RunApplication(app, argv[0], [&watcher](QApplication& application) { application.installEventFilter(&watcher); });
  std::fprintf(stderr, "bench_dialog: the dialog ended before its moment\n");
  return 1;
}
