// The main dialog as a real Qt window (offscreen platform), with the time
// query, the clock and the command interpreter supplied by the test.

#include "tempovar_dlg.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <httplib.h>

#include "process_setup.h"
#include "resource.h"
#include "service_host.h"
#include "support/pending_query.h"
#include "support/texts.h"
#include "time_service.h"
#include "time_text.h"
#include "tls_server.h"

// Persian texts readable in a failure's message.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;

const QString kCaption = QString::fromStdU16String(texts::kCaption);
const QString kFetching = QString::fromStdU16String(texts::kFetching);
const QString kApply = QString::fromStdU16String(texts::kApply);
const QString kConnectionFailed = QString::fromStdU16String(texts::kConnectionFailed);
const QString kApplied = QString::fromStdU16String(texts::kApplied);
const QString kApplyFailed = QString::fromStdU16String(texts::kApplyFailed);
const QString kUnit = QString::fromStdU16String(texts::kUnit);
const QString kSystemLabel = QString::fromStdU16String(texts::kSystemLabel);
const QString kWorldLabel = QString::fromStdU16String(texts::kWorldLabel);
const QString kDifferenceLabel = QString::fromStdU16String(texts::kDifferenceLabel);
const QString kInstruction = QString::fromStdU16String(texts::kInstruction);
const QString kLink = QString::fromStdU16String(texts::kLink);

// 2020-09-13 12:26:40 UTC; the tests run with TZ=UTC.
constexpr EpochMs kLocalNow = 1'600'000'000'000;

template <class Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The ink of the one-line `text` in `widget`'s font, placed in `area` with
// `alignment` as QLabel and the push button's style draw it (a leading edge is
// the right for right-to-left text).
QRect TextInk(const QWidget* widget, const QString& text, Qt::Alignment alignment, const QRect& area) {
  const QFontMetrics metrics(widget->font());
  const Qt::Alignment visual =
      QStyle::visualAlignment(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment);
  const QRect line = metrics.boundingRect(area, static_cast<int>(visual), text);
  return metrics.tightBoundingRect(text).translated(line.left(), line.top() + metrics.ascent());
}

QRect LabelInk(const QLabel* label) { return TextInk(label, label->text(), label->alignment(), label->contentsRect()); }

QRect ButtonInk(const QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  return TextInk(button, button->text(), Qt::AlignCenter, contents);
}

// The families that really draw `text` in `font`.
QStringList FamiliesDrawing(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  families.removeDuplicates();
  return families;
}

std::string Describe(const QRect& rect) {
  return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

// Every message box that appears: what it showed, then dismissed with OK.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  int buttons;
  bool ownedByDialog;
  Qt::LayoutDirection direction;
  QString okText;                 // without its mnemonic
  std::vector<qreal> lineWidths;  // of the text's lines as the box wraps them
};

// The widths of `label`'s lines as it wraps its text.
std::vector<qreal> LineWidths(const QLabel* label) {
  QTextLayout layout(label->text(), label->font());
  QTextOption option;
  option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  std::vector<qreal> widths;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->contentsRect().width());
    widths.push_back(line.naturalTextWidth());
  }
  layout.endLayout();
  return widths;
}

class BoxAnswerer {
 public:
  explicit BoxAnswerer(QWidget* dialog) : m_dialog(dialog) {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
    m_timer.start();
  }
  std::vector<SeenBox> boxes;

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    boxes.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size()),
                     box->parentWidget() == m_dialog, box->layoutDirection(),
                     ok != nullptr ? ok->text().remove('&') : QString(),
                     label != nullptr ? LineWidths(label) : std::vector<qreal>()});
    if (ok != nullptr) ok->click();
  }
  QWidget* m_dialog;
  QTimer m_timer;
};

// Records the URLs the dialog asks the desktop to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open"); }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  std::vector<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened.push_back(url); }
};

// A press driver on clocks that stand still (kLocalNow, monotonic 0): records
// each line (with its moment when ahead) and each wait, and gives the
// scripted exit statuses (0 once none is left).
class StillDriver final : public PressDriver {
 public:
  using Authorization = std::function<bool(std::stop_token)>;
  StillDriver(std::shared_ptr<std::vector<std::string>> commands, std::shared_ptr<std::vector<int>> results,
              Authorization authorize, std::function<EpochMs()> now)
      : m_commands(std::move(commands)),
        m_results(std::move(results)),
        m_authorize(std::move(authorize)),
        m_now(std::move(now)) {}

  std::int64_t MonotonicMs() override { return 0; }
  EpochMs SystemNowMs() override { return m_now(); }
  void WaitUntil(std::int64_t monotonicMs) override {
    m_commands->push_back("wait until " + std::to_string(monotonicMs));
  }
  StepOutcome Authorize(std::stop_token stop) override {
    return m_authorize(std::move(stop)) ? StepOutcome{0, 0, {}} : StepOutcome{-1, 0, "refused"};
  }
  StepOutcome RunAt(const std::string& line, std::int64_t atMs) override {
    m_commands->push_back(atMs > 0 ? line + " at " + std::to_string(atMs) : line);
    int status = 0;
    if (!m_results->empty()) {
      status = m_results->front();
      m_results->erase(m_results->begin());
    }
    return {status, atMs, {}};
  }
  void EndPress() override {}
  DateFormat InterpreterDateFormat() override { return {}; }
  int LastTwoDigitYear() override { return 2068; }
  std::string LocalText(EpochMs instant, const std::string& pattern) override {
    return FormatEpochMs(instant, pattern);
  }
  EpochMs InterpretedInstant(EpochMs secondMs) override { return secondMs; }
  void Report(const std::string& line) override { reports.push_back(line); }

  std::vector<std::string> reports;

 private:
  std::shared_ptr<std::vector<std::string>> m_commands;
  std::shared_ptr<std::vector<int>> m_results;
  Authorization m_authorize;
  std::function<EpochMs()> m_now;
};

// A dialog with a pending query, recorded command lines and scripted results.
struct Harness {
  std::shared_ptr<PendingQuery> query = std::make_shared<PendingQuery>();
  std::shared_ptr<std::vector<std::string>> commands = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<int>> results = std::make_shared<std::vector<int>>();  // next exit statuses
  std::shared_ptr<StillDriver> driver;
  std::unique_ptr<CTempovarDlg> dialog;
  std::weak_ptr<PendingQuery> workerToken = query;

  // `authorize`: the press's request for rights (granted at once by default).
  explicit Harness(StillDriver::Authorization authorize = [](std::stop_token) { return true; })
      : driver(std::make_shared<StillDriver>(commands, results, std::move(authorize), [] { return kLocalNow; })) {
    dialog = std::make_unique<CTempovarDlg>([q = query](std::int64_t&) { return q->Wait(); }, driver);
  }

  // Runs the dialog modally; `script` runs inside its modal loop.
  int Run(const std::function<void()>& script) {
    QTimer::singleShot(0, dialog.get(), [this, script] {
      script();
      if (dialog->isVisible()) dialog->EndDialog(99);  // a failed script must not hang
    });
    return dialog->DoModal();
  }

  template <class Widget>
  Widget* Item(int id) {
    return qobject_cast<Widget*>(dialog->GetDlgItem(id));
  }
  QPushButton* Button() { return Item<QPushButton>(IDOK); }
  QLineEdit* Edit(int id) { return Item<QLineEdit>(id); }

  bool Measured() { return Button()->isEnabled(); }

  // Destroys the dialog, answers a query still pending, and waits until the
  // worker has let go of everything it held.
  bool FinishWorker(EpochMs lateAnswer = -1) {
    dialog.reset();
    query->Answer(lateAnswer);
    query.reset();
    return WaitUntil([this] { return workerToken.expired(); });
  }
};

TEST(TempovarDlg, OpensFetchingWithEmptyFieldsAndFocusInTheSystemTime) {
  Harness h;
  const int result = h.Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
    EXPECT_EQ(h.dialog->windowTitle(), kCaption);
    EXPECT_FALSE(h.Button()->isEnabled());
    EXPECT_EQ(h.Button()->text(), kFetching);
    EXPECT_TRUE(h.Button()->isDefault());
    for (const int id : {IDC_EDIT_SYSTEM_TIME, IDC_EDIT_WORLD_TIME, IDC_EDIT_DIFFERENCE}) {
      EXPECT_TRUE(h.Edit(id)->text().isEmpty()) << id;
      EXPECT_TRUE(h.Edit(id)->isReadOnly()) << id;
    }
    EXPECT_EQ(h.dialog->focusWidget(), h.Edit(IDC_EDIT_SYSTEM_TIME));
    EXPECT_EQ(h.dialog->layoutDirection(), Qt::RightToLeft);
    EXPECT_FALSE(h.dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(h.dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(h.dialog->minimumSize(), h.dialog->maximumSize());  // not resizable
    EXPECT_EQ(h.dialog->OnQueryDragIcon().cacheKey(), h.dialog->windowIcon().cacheKey());
    // The icon's five images, each read when asked for; a size between two is drawn from the larger.
    const QIcon icon = h.dialog->windowIcon();
    EXPECT_EQ(icon.availableSizes(),
              (QList<QSize>{QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(256, 256)}));
    for (const int side : {16, 24, 32, 40, 48, 256}) {
      const QImage image = icon.pixmap(side, side).toImage();
      EXPECT_EQ(image.size(), QSize(side, side)) << side;
      EXPECT_NE(image.pixel(side / 2, side / 2), image.pixel(0, 0)) << side << ": no picture";
    }
    // Mirrored: each label sits on the right, level with its field on the left.
    bool labelFound = false;
    for (QLabel* label : h.dialog->findChildren<QLabel*>()) {
      if (label->text() == kSystemLabel) {
        labelFound = true;
        QLineEdit* field = h.Edit(IDC_EDIT_SYSTEM_TIME);
        EXPECT_EQ(field->geometry().right() + 1, label->geometry().left());
        EXPECT_LT(field->x(), h.dialog->width() / 4);
        EXPECT_GT(label->geometry().center().y(), field->geometry().top());
        EXPECT_LT(label->geometry().center().y(), field->geometry().bottom());
      }
    }
    EXPECT_TRUE(labelFound);

    // Tab goes through the enabled tab stops in template order, the
    // disabled button skipped; Enter does nothing while it is disabled.
    QWidget* expectedOrder[] = {h.Edit(IDC_EDIT_WORLD_TIME), h.Edit(IDC_EDIT_DIFFERENCE),
                                h.dialog->GetDlgItem(IDC_LINK_SITE), h.Edit(IDC_EDIT_SYSTEM_TIME)};
    for (QWidget* next : expectedOrder) {
      QTest::keyClick(h.dialog->focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(h.dialog->focusWidget(), next);
    }
    QTest::keyClick(h.dialog->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(h.dialog->isVisible());
    QTest::keyClick(h.dialog->focusWidget(), Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(h.commands->empty());
  EXPECT_TRUE(h.FinishWorker());
}

// The window is built from the template's one description: every control,
// in template order, with its text, its style's bits and its place as the
// window's own unit conversion and mirroring give it (a text control may
// only grow about its middle so that no glyph is clipped). The expected
// places come from the same conversion functions, so this shows the wiring;
// dialog_template_test checks the conversion itself against fixed figures.
TEST(TempovarDlg, BuildsEveryControlFromTheTemplateDescription) {
  QFile file(QStringLiteral(TEMPOVAR_DIALOG_TEMPLATE_JSON));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject description = QJsonDocument::fromJson(file.readAll()).object();
  const QJsonArray controls = description.value("controls").toArray();
  Harness h;
  h.Run([&] {
    QList<QWidget*> widgets;
    for (QObject* child : h.dialog->children()) {
      if (auto* widget = qobject_cast<QWidget*>(child)) widgets << widget;
    }
    ASSERT_EQ(widgets.size(), controls.size());
    const DialogBaseUnits units = BaseUnitsFromAlphabetWidth(
        QFontMetrics(h.dialog->font())
            .horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
    const PixelRect client =
        DialogUnitsToPixels(0, 0, description.value("cx").toInt(), description.value("cy").toInt(), units);
    EXPECT_EQ(h.dialog->size(), QSize(client.width, client.height));
    for (int i = 0; i < controls.size(); ++i) {
      const QJsonObject c = controls[i].toObject();
      QWidget* widget = widgets[i];
      SCOPED_TRACE(testing::Message() << "control " << i << " " << c.value("kind").toString().toStdString());
      const PixelRect place =
          MirrorForRightToLeft(DialogUnitsToPixels(c.value("x").toInt(), c.value("y").toInt(), c.value("cx").toInt(),
                                                   c.value("cy").toInt(), units),
                               client.width);
      EXPECT_EQ(widget->x(), place.x);
      EXPECT_EQ(widget->width(), place.width);
      EXPECT_GE(widget->height(), place.height);
      EXPECT_LE(std::abs(2 * widget->y() + widget->height() - (2 * place.y + place.height)), 1);
      const std::uint32_t style = c.value("style").toString().toUInt(nullptr, 16);
      EXPECT_EQ(widget->isEnabled(), (style & kStyleDisabled) == 0);
      EXPECT_EQ(widget->focusPolicy() != Qt::NoFocus, (style & kStyleTabStop) != 0);
      const QString text = c.value("text").toString();
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        EXPECT_EQ(button->text(), text);
        EXPECT_EQ(button->isDefault(), (style & kStyleDefaultButton) != 0);
      } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        EXPECT_EQ(edit->text(), text);
        EXPECT_EQ(edit->isReadOnly(), (style & kStyleReadOnly) != 0);
      } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        EXPECT_EQ(label->text(), text);
      }
    }
  });
  EXPECT_TRUE(h.FinishWorker());
}

TEST(TempovarDlg, ShowsTheTemplatesLabelsInTheWindow) {
  Harness h;
  QStringList labels;
  h.Run([&] {
    for (const QLabel* label : h.dialog->findChildren<QLabel*>()) labels << label->text();
  });
  const QString expected[] = {kSystemLabel, kWorldLabel, kDifferenceLabel, kInstruction, kLink};
  for (const QString& text : expected) {
    EXPECT_TRUE(labels.contains(text)) << text.toStdString();
  }
  EXPECT_TRUE(h.FinishWorker());
}

// The window has the template's proportions as Windows draws it in its 8-point
// dialog font (4 x 8 dialog units are 6 x 13 pixels there), its font is the
// interface family, which really draws the Persian texts, and every text of a
// label, the link and the button, in both of the button's states, lies inside
// its widget: nothing is clipped though the vertical unit is shorter than a line.
TEST(TempovarDlg, HasTheTemplatesProportionsAndRoomForEveryText) {
  Harness h;
  h.Run([&] {
    const double windowsRatio = (256 * 13 / 8.0) / (269 * 6 / 4.0);  // 416 / 403.5
    const double ratio = static_cast<double>(h.dialog->height()) / h.dialog->width();
    EXPECT_NEAR(ratio / windowsRatio, 1.0, 0.03) << h.dialog->width() << " x " << h.dialog->height();
    EXPECT_EQ(QFontInfo(h.dialog->font()).family(), "Noto Sans Arabic UI");
    // Only the dialog's own faces are listed, not every installed font (Noto
    // Naskh Arabic UI comes in the same package as Noto Sans Arabic UI).
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains("Noto Sans") && families.contains("Noto Sans Arabic UI"))
        << families.join(", ").toStdString();
    EXPECT_FALSE(families.contains("Noto Naskh Arabic UI")) << families.join(", ").toStdString();

    const auto expectRoomFor = [](const QWidget* widget, const QString& text, const QRect& ink) {
      SCOPED_TRACE(text.toStdString());
      EXPECT_TRUE(widget->rect().contains(ink)) << "ink " << Describe(ink) << " in " << Describe(widget->rect());
      EXPECT_EQ(FamiliesDrawing(text, widget->font()), QStringList{"Noto Sans Arabic UI"});
    };
    QStringList texts;
    for (const QLabel* label : h.dialog->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;  // the banner
      texts << label->text();
      expectRoomFor(label, label->text(), LabelInk(label));
    }
    EXPECT_EQ(texts.size(), 5) << texts.join(u'|').toStdString();

    ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
    ASSERT_EQ(h.Button()->text(), kFetching);
    expectRoomFor(h.Button(), kFetching, ButtonInk(h.Button()));
    h.query->Answer(kLocalNow + 877);
    ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
    ASSERT_EQ(h.Button()->text(), kApply);
    expectRoomFor(h.Button(), kApply, ButtonInk(h.Button()));
  });
  EXPECT_TRUE(h.FinishWorker());
}

// Assistive technology reads each field by the static text before it, as
// Windows names a control, with the field's text as its value; the link and
// the button by their own texts. (Qt's widget interfaces answer offscreen
// without QAccessible::setActive or a factory of our own.)
TEST(TempovarDlg, AssistiveTechnologyReadsEachFieldWithItsLabel) {
  Harness h;
  const auto name = [](QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QStringLiteral("(no interface)");
  };
  h.Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
    EXPECT_EQ(name(h.Button()), kFetching);
    h.query->Answer(kLocalNow + 61'500);  // a world time a minute ahead
    ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));

    struct Field {
      int id;
      QString name;
      QString value;
    };
    const Field fields[] = {
        {IDC_EDIT_SYSTEM_TIME, kSystemLabel, "2020-09-13 12:26:40"},
        {IDC_EDIT_WORLD_TIME, kWorldLabel, "2020-09-13 12:27:41"},
        {IDC_EDIT_DIFFERENCE, kDifferenceLabel, "61500" + kUnit},
    };
    for (const Field& field : fields) {
      SCOPED_TRACE(field.id);
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(h.Edit(field.id));
      ASSERT_NE(accessible, nullptr);
      EXPECT_EQ(accessible->role(), QAccessible::EditableText);
      EXPECT_EQ(accessible->text(QAccessible::Name), field.name);
      EXPECT_EQ(accessible->text(QAccessible::Value), field.value);
    }
    EXPECT_EQ(name(h.Button()), kApply);
    EXPECT_EQ(name(h.dialog->GetDlgItem(IDC_LINK_SITE)), kLink);
  });
  EXPECT_TRUE(h.FinishWorker());
}

// The measured texts sit at the start of the line (the right), though they are
// digits; the button is enabled, the focus stays, and Enter applies the time.
TEST(TempovarDlg, MeasuredThenEnterAppliesAndEndsWithOk) {
  Harness h;
  BoxAnswerer boxes(h.dialog.get());
  const int result = h.Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
    h.query->Answer(kLocalNow + 877);
    ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
    EXPECT_EQ(h.Edit(IDC_EDIT_DIFFERENCE)->text(), "877" + kUnit);
    EXPECT_EQ(h.Edit(IDC_EDIT_SYSTEM_TIME)->text(), "2020-09-13 12:26:40");
    EXPECT_EQ(h.Edit(IDC_EDIT_WORLD_TIME)->text(), "2020-09-13 12:26:40");
    EXPECT_EQ(h.Button()->text(), kApply);
    EXPECT_EQ(h.dialog->focusWidget(), h.Edit(IDC_EDIT_SYSTEM_TIME));

    // Where the digits are drawn: the leftmost ink lies in the right half.
    QLineEdit* edit = h.Edit(IDC_EDIT_SYSTEM_TIME);
    const QImage image = edit->grab().toImage();
    int leftmostInk = image.width();
    for (int y = 4; y < image.height() - 4; ++y) {
      for (int x = 4; x < image.width() - 4; ++x) {
        if (qGray(image.pixel(x, y)) < 128) leftmostInk = std::min(leftmostInk, x);
      }
    }
    EXPECT_GT(leftmostInk, image.width() / 4);
    EXPECT_LT(leftmostInk, image.width());

    QTest::keyClick(h.dialog->focusWidget(), Qt::Key_Return);
  });
  EXPECT_EQ(result, IDOK);
  // 12:26:40.877 + 200 ms: the time line names 12:26:42, 1123 ms ahead.
  const std::vector<std::string> expected = {"date 09/13/20", "time 12:26:42 at 1123", "wait until 1000",
                                             "tzutil /s \"Iran Standard Time\""};
  EXPECT_EQ(*h.commands, expected);
  EXPECT_TRUE(h.driver->reports.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kApplied);
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.boxes[0].buttons, 1);
  EXPECT_TRUE(boxes.boxes[0].ownedByDialog);
  EXPECT_EQ(boxes.boxes[0].title, "tempovar_dlg_test");
  EXPECT_TRUE(h.FinishWorker());
}

TEST(TempovarDlg, NoTimeShowsTheErrorAndEndsWithMinusOne) {
  for (const EpochMs answer : {EpochMs{-1}, EpochMs{0}}) {
    SCOPED_TRACE(answer);
    Harness h;
    BoxAnswerer boxes(h.dialog.get());
    bool everEnabled = false;
    const int result = h.Run([&] {
      ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
      h.query->Answer(answer);
      WaitUntil([&] {
        everEnabled |= h.Button()->isEnabled();
        return !h.dialog->isVisible();
      });
      EXPECT_TRUE(h.Edit(IDC_EDIT_DIFFERENCE)->text().isEmpty());
    });
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(everEnabled);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, kConnectionFailed);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes[0].buttons, 1);
    EXPECT_TRUE(boxes.boxes[0].ownedByDialog);
    EXPECT_EQ(boxes.boxes[0].title, "tempovar_dlg_test");
    EXPECT_TRUE(h.commands->empty());
    EXPECT_TRUE(h.FinishWorker());
  }
}

// Esc or the close box, while the query is outstanding or after it: the
// dialog ends with IDCANCEL, shows nothing, runs nothing; a late answer, good
// or bad, reaches nothing after the dialog is gone.
TEST(TempovarDlg, CancelInFetchingAndInMeasured) {
  enum class Phase { Fetching, Measured };
  enum class How { Escape, CloseBox };
  for (const Phase phase : {Phase::Fetching, Phase::Measured}) {
    for (const How how : {How::Escape, How::CloseBox}) {
      for (const EpochMs lateAnswer : {kLocalNow + 5, EpochMs{-1}}) {
        SCOPED_TRACE(testing::Message() << int(phase) << int(how) << lateAnswer);
        Harness h;
        BoxAnswerer boxes(h.dialog.get());
        const int result = h.Run([&] {
          ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
          if (phase == Phase::Measured) {
            h.query->Answer(kLocalNow + 5);
            ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
          }
          if (how == How::Escape) {
            QTest::keyClick(h.dialog->focusWidget(), Qt::Key_Escape);
          } else {
            h.dialog->close();
          }
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(h.FinishWorker(lateAnswer));
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_TRUE(h.commands->empty());
      }
    }
  }
}

TEST(TempovarDlg, FailedUpdateStaysOpenAndASecondPressRunsAgain) {
  Harness h;
  BoxAnswerer boxes(h.dialog.get());
  *h.results = {1};  // the first date command fails
  const int result = h.Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
    h.query->Answer(kLocalNow - 3'600'000);
    ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
    QTest::mouseClick(h.Button(), Qt::LeftButton);
    EXPECT_TRUE(h.dialog->isVisible());
    EXPECT_TRUE(h.Button()->isEnabled());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, kApplyFailed);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    QTest::mouseClick(h.Button(), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDOK);
  const std::vector<std::string> expected = {"date 09/13/20",   "wait until 1000",
                                             "date 09/13/20",   "time 11:26:41 at 1000",
                                             "wait until 1000", "tzutil /s \"Iran Standard Time\""};
  EXPECT_EQ(*h.commands, expected);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, kApplied);
  EXPECT_TRUE(h.FinishWorker());
}

// A press first waits for the rights (the administrator may take seconds to
// answer the prompt): meanwhile the window keeps serving its events, the
// user's keys and clicks are dropped, an accessibility press does nothing (one
// press at a time), and no command runs; a refusal is a failed update (the
// pause, its reason line, the failure box, the dialog stays).
TEST(TempovarDlg, PressWaitsForTheAuthorisationWhileTheWindowKeepsServing) {
  for (const bool granted : {false, true}) {
    SCOPED_TRACE(granted);
    std::promise<bool> answer;
    std::shared_future<bool> answered = answer.get_future().share();
    auto asked = std::make_shared<std::atomic<int>>(0);
    Harness h([answered, asked](std::stop_token) {
      // A press inside the press is refused at once, so that it shows rather than hangs.
      if (++*asked > 1) return false;
      return answered.get();
    });
    BoxAnswerer boxes(h.dialog.get());
    bool servedWhileWaiting = false;
    const int result = h.Run([&] {
      ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
      h.query->Answer(kLocalNow + 877);
      ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
      QTimer::singleShot(50ms, h.dialog.get(), [&] {
        servedWhileWaiting = true;
        EXPECT_EQ(asked->load(), 1);
        EXPECT_TRUE(h.commands->empty());
        QTest::keyClick(h.dialog->focusWidget(), Qt::Key_Escape);
        QTest::mouseClick(h.Button(), Qt::LeftButton);
        QTest::keyClick(h.Button(), Qt::Key_Space);
        // An assistive technology's press reaches the button's click directly,
        // past the dropped input: it must not start a press inside the press.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(h.Button());
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Its click comes from a timer, 100 ms on; a second press would ask again.
        EXPECT_FALSE(WaitUntil([&] { return asked->load() > 1; }, 500ms));
        EXPECT_TRUE(h.dialog->isVisible());
        EXPECT_TRUE(h.commands->empty());
        answer.set_value(granted);
      });
      QTest::mouseClick(h.Button(), Qt::LeftButton);
      EXPECT_TRUE(servedWhileWaiting);
      if (!granted) {
        EXPECT_TRUE(h.dialog->isVisible());
        EXPECT_TRUE(h.Button()->isEnabled());
        QTest::keyClick(h.dialog->focusWidget(), Qt::Key_Escape);  // served again
      }
    });
    EXPECT_EQ(asked->load(), 1);
    if (granted) {
      EXPECT_EQ(result, IDOK);
      const std::vector<std::string> expected = {"date 09/13/20", "time 12:26:42 at 1123", "wait until 1000",
                                                 "tzutil /s \"Iran Standard Time\""};
      EXPECT_EQ(*h.commands, expected);
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, kApplied);
    } else {
      EXPECT_EQ(result, IDCANCEL);
      EXPECT_EQ(*h.commands, std::vector<std::string>{"wait until 1000"});
      EXPECT_EQ(h.driver->reports, std::vector<std::string>{"tempovar: the clock was not set: authorisation: refused"});
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, kApplyFailed);
      EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    }
    EXPECT_TRUE(h.FinishWorker());
  }
}

// The close box while a press waits for the rights cancels the wait: the
// authorisation is asked to stop, and the press ends as a refused one (the
// pause, the failure box, no command); the dialog stays for another press.
TEST(TempovarDlg, CloseBoxCancelsTheAuthorisationWait) {
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  Harness h([asked, stopped](std::stop_token stop) {
    ++*asked;
    // An authorisation that is never answered: only a stop ends it (or, should
    // the dialog never ask for one, 20 s, for the test to fail rather than hang).
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, 20s, [] { return false; });
    *stopped = stop.stop_requested();
    return false;
  });
  BoxAnswerer boxes(h.dialog.get());
  const int result = h.Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
    h.query->Answer(kLocalNow + 877);
    ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
    QTimer::singleShot(50ms, h.dialog.get(), [&] {
      EXPECT_EQ(asked->load(), 1);
      h.dialog->close();
      EXPECT_TRUE(h.dialog->isVisible());
    });
    const auto pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(h.Button(), Qt::LeftButton);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    std::printf("the press ended %lld ms after it began (a close box after 50 ms)\n",
                static_cast<long long>(ms.count()));
    EXPECT_TRUE(stopped->load());
    EXPECT_TRUE(h.dialog->isVisible());
    EXPECT_TRUE(h.Button()->isEnabled());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, kApplyFailed);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    // Once the press is over, the close box closes the dialog again.
    h.dialog->close();
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(asked->load(), 1);
  EXPECT_EQ(*h.commands, std::vector<std::string>{"wait until 1000"});
  EXPECT_TRUE(h.FinishWorker());
}

// The link opens the maker's site on a click or on the release of Enter, and
// nothing else happens: Enter on it never presses the enabled apply button.
TEST(TempovarDlg, LinkOpensTheSiteOnClickAndEnterOnly) {
  Harness h;
  UrlRecorder urls;
  const int result = h.Run([&] {
    ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
    h.query->Answer(kLocalNow + 1);
    ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
    QWidget* link = h.dialog->GetDlgItem(IDC_LINK_SITE);
    link->setFocus();

    QTest::keyPress(link, Qt::Key_Return);
    EXPECT_TRUE(urls.opened.empty());  // on the release, not the press
    QTest::keyRelease(link, Qt::Key_Return);
    EXPECT_EQ(urls.opened.size(), 1u);
    QTest::keyClick(link, Qt::Key_Space);
    EXPECT_EQ(urls.opened.size(), 1u);
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(urls.opened.size(), 2u);
    EXPECT_TRUE(h.dialog->isVisible());
    EXPECT_EQ(h.dialog->focusWidget(), link);
    QTest::keyClick(link, Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
  for (const QUrl& url : urls.opened) {
    EXPECT_EQ(url, QUrl("https://" TEMPOVAR_SERVICE_HOST "/"));
  }
  EXPECT_TRUE(h.commands->empty());
  EXPECT_TRUE(h.FinishWorker());
}

// The boxes read right to left, like the dialog, whatever the user's language;
// their button is Qt's, in that language where Qt has it (Persian) and "OK"
// in English. The press's failure text, too long for the box's first width,
// wraps into lines of even length: its last line is no word left alone.
TEST(TempovarDlg, BoxesAreRightToLeftWithTheButtonInTheUsersLanguage) {
  struct Case {
    const char* locale;
    bool translated;
  };
  for (const Case& c : {Case{"fa_IR", true}, Case{"en_GB", false}}) {
    SCOPED_TRACE(c.locale);
    const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslation(QLocale(c.locale));
    Harness h;
    BoxAnswerer boxes(h.dialog.get());
    *h.results = {1};  // the date command fails
    h.Run([&] {
      ASSERT_TRUE(WaitUntil([&] { return h.query->Started(); }));
      h.query->Answer(kLocalNow + 1);
      ASSERT_TRUE(WaitUntil([&] { return h.Measured(); }));
      QTest::mouseClick(h.Button(), Qt::LeftButton);
      h.dialog->EndDialog(IDCANCEL);
    });
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const SeenBox& box = boxes.boxes[0];
    EXPECT_EQ(box.text, kApplyFailed);
    EXPECT_EQ(box.direction, Qt::RightToLeft);
    if (c.translated) {
      EXPECT_FALSE(box.okText.isEmpty());
      EXPECT_NE(box.okText, "OK");
      EXPECT_TRUE(box.okText.isRightToLeft()) << box.okText.toStdString();
    } else {
      EXPECT_EQ(box.okText, "OK");
    }
    ASSERT_GE(box.lineWidths.size(), 2u) << "the text fits on one line here: nothing to check";
    EXPECT_GT(box.lineWidths.back(), box.lineWidths.front() / 2)
        << "last line " << box.lineWidths.back() << " of " << box.lineWidths.front();
    EXPECT_TRUE(h.FinishWorker());
  }
}

// Closing while the real HTTPS client is stuck in the TLS handshake, waiting
// for the answer, or just receiving it: the dialog ends at once, and the
// worker, released later when the server goes away, touches nothing of it.
TEST(TempovarDlgRealQuery, CloseDuringEachPhaseOfTheQuery) {
  const char* certs = std::getenv("TEMPOVAR_TEST_CERTS");
  ASSERT_NE(certs, nullptr);
  using testsupport::Stall;
  for (const Stall stall : {Stall::BeforeHandshake, Stall::AfterHandshake, Stall::None}) {
    SCOPED_TRACE(static_cast<int>(stall));
    testsupport::TlsServerOptions options;
    options.certFile = std::string(certs) + "/good.crt";
    options.keyFile = std::string(certs) + "/good.key";
    options.stall = stall;
    testsupport::TlsServer server(options);

    auto client = std::make_shared<httplib::Client>("https://localhost:" + std::to_string(server.Port()));
    std::weak_ptr<httplib::Client> clientToken = client;
    auto commands = std::make_shared<std::vector<std::string>>();
    auto driver = std::make_shared<StillDriver>(
        commands, std::make_shared<std::vector<int>>(), [](std::stop_token) { return true; }, NowEpochMs);
    auto dialog =
        std::make_unique<CTempovarDlg>([client](std::int64_t&) { return FetchServerTimeMs(*client); }, driver);
    client.reset();
    BoxAnswerer boxes(dialog.get());

    QTimer::singleShot(0, dialog.get(), [&] {
      EXPECT_TRUE(server.WaitForConnections(1, 10s));
      if (stall == Stall::AfterHandshake) {
        EXPECT_TRUE(WaitUntil([&] { return !server.Connections().empty() && server.Connections()[0].handshakeDone; }));
      }
      QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
    });
    EXPECT_EQ(dialog->DoModal(), IDCANCEL);
    dialog.reset();
    if (stall != Stall::None) {
      EXPECT_FALSE(clientToken.expired());  // the worker is still in the query
    }
    server.Stop();  // the stalled query fails now, with nobody left to tell
    EXPECT_TRUE(WaitUntil([&] { return clientToken.expired(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(commands->empty());
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::IgnoreSigpipe();
  if (!UseOnlyDialogFaces()) {
    std::fprintf(stderr, "the dialog's font files are missing (scripts/setup.sh installs them)\n");
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setFont(DialogFont());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "tempovar_dlg_test.moc"
