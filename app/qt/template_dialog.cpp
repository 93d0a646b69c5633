#include "template_dialog.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTranslator>

#include "link_control.h"
#include "resource.h"

namespace {

QString FromUtf16(const std::u16string& text) { return QString::fromStdU16String(text); }

// Read by Qt's own BMP reader alone: left to guess the format, Qt would load
// every image format plugin to ask each about the file.
QPixmap BitmapResource(int id) {
  if (id != IDB_BANNER) return QPixmap();
  QImageReader reader(QStringLiteral(":/resources/banner.bmp"), "bmp");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

// `rect` at least `height` pixels tall, grown about its centre.
PixelRect GrowToHeight(PixelRect rect, int height) {
  if (rect.height >= height) {
    return rect;
  }
  return {rect.x, rect.y - (height - rect.height) / 2, rect.width, height};
}

}  // namespace

QFont DialogFont() {
  // Noto's interface variant of its Arabic sans: lines of 1.36 em where the
  // book face's take 2.11. It has no Latin letters; those, which only measure
  // the average character width, come from Noto Sans rather than whatever
  // fontconfig would pick.
  QFont font;
  font.setFamilies({QStringLiteral("Noto Sans Arabic UI"), QStringLiteral("Noto Sans")});
  font.setPointSize(8);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

bool UseOnlyDialogFaces() {
  // The files of DialogFont's two families, as Debian installs them
  // (fonts-noto-ui-core and fonts-noto-core, which the package depends on).
  static const char* const files[] = {
      "/usr/share/fonts/truetype/noto/NotoSansArabicUI-Regular.ttf",
      "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
  };
  for (const char* file : files) {
    if (access(file, R_OK) != 0) return false;
  }
  // The system's rules (hinting, antialiasing, the user's own settings) come
  // from its conf.d; its font directories are left out.
  static const char rules[] = R"(<fontconfig><include ignore_missing="yes">conf.d</include></fontconfig>)";
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return false;
  bool made = FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules), FcTrue) == FcTrue;
  for (const char* file : files) {
    made = made && FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file)) == FcTrue;
  }
  made = made && FcConfigSetCurrent(config) == FcTrue;
  FcConfigDestroy(config);  // once current, fontconfig holds a reference of its own
  return made;
}

QString ProgramTitle() {
  return QString::fromStdString(ProgramNameFromPath(QCoreApplication::applicationFilePath().toStdString()));
}

std::unique_ptr<QTranslator> InstallQtTranslation(const QLocale& locale) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return nullptr;
  }
  return translator;
}

ProgramMessageBox::ProgramMessageBox(Icon icon, const QString& text, QWidget* parent)
    : QMessageBox(icon, ProgramTitle(), text, QMessageBox::Ok, parent) {
  // A window takes the application's direction, not its parent's.
  if (parent != nullptr) setLayoutDirection(parent->layoutDirection());
}

void ProgramMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  KeepParagraph();
}

bool ProgramMessageBox::event(QEvent* event) {
  const bool result = QMessageBox::event(event);
  if (event->type() == QEvent::LayoutRequest && isVisible()) KeepParagraph();
  return result;
}

void ProgramMessageBox::KeepParagraph() {
  // Qt has just sized the box (on showing it and on each layout request): a
  // text wider than its limit wraps at that limit.
  auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (label == nullptr || !label->wordWrap()) return;
  layout()->activate();
  const int wrapWidth = label->contentsRect().width();
  const QFontMetrics metrics(label->font());
  const auto heightAt = [&](int width) {
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, label->text()).height();
  };
  // The narrowest width that takes no more lines.
  const int height = heightAt(wrapWidth);
  int narrow = 1;
  int wide = wrapWidth;
  while (narrow < wide) {
    const int middle = narrow + (wide - narrow) / 2;
    if (heightAt(middle) <= height) {
      wide = middle;
    } else {
      narrow = middle + 1;
    }
  }
  setFixedWidth(width() - (wrapWidth - wide));
  // As Qt does after sizing the box: the request this makes would size it again.
  QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
  layout()->activate();
}

TemplateDialog::TemplateDialog(const DialogTemplate& tmpl) : QDialog(nullptr), m_template(tmpl) {}

int TemplateDialog::DoModal() {
  CreateControls();
  if (OnInitDialog()) {
    // The first enabled tab stop in template order.
    for (const ControlTemplate& control : m_template.controls) {
      QWidget* widget = GetDlgItem(control.id);
      if (widget != nullptr && (control.style & kStyleTabStop) != 0 && widget->isEnabled()) {
        widget->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
  const int result = exec();
  OnDestroy();
  return result;
}

void TemplateDialog::EndDialog(int result) { done(result); }

void TemplateDialog::OnOK() { EndDialog(IDOK); }

void TemplateDialog::OnCancel() { EndDialog(IDCANCEL); }

void TemplateDialog::accept() { OnOK(); }

void TemplateDialog::reject() { OnCancel(); }

QWidget* TemplateDialog::GetDlgItem(int id) const {
  const auto found = m_controls.find(id);
  return found == m_controls.end() ? nullptr : found->second;
}

bool TemplateDialog::OnInitDialog() {
  DoDataExchange();
  return true;
}

void TemplateDialog::CreateControls() {
  if (m_created) {
    return;
  }
  m_created = true;

  const bool rightToLeft = (m_template.exStyle & kExStyleRightToLeft) != 0;
  setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  setFont(DialogFont());
  setWindowTitle(FromUtf16(m_template.caption));
  // A caption with a close box only; the frame keeps its size.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  const QFontMetrics metrics(font());
  const DialogBaseUnits units = BaseUnitsFromAlphabetWidth(
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
  const PixelRect client = DialogUnitsToPixels(0, 0, m_template.cx, m_template.cy, units);
  setFixedSize(client.width, client.height);

  // Created in template order, so Qt's focus chain is the template's Tab order.
  QLabel* precedingLabel = nullptr;  // the static text just before, if any
  for (const ControlTemplate& control : m_template.controls) {
    QWidget* widget = nullptr;
    QLabel* label = nullptr;
    const QString text = FromUtf16(control.text);
    switch (control.kind) {
      case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault((control.style & kStyleDefaultButton) != 0);
        widget = button;
        break;
      }
      case ControlKind::StaticText: {
        label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        // Qt::AlignLeft is the start of the line: the right in a right-to-left layout.
        label->setAlignment(((control.style & kStyleCentreText) != 0 ? Qt::AlignHCenter : Qt::AlignLeft) |
                            Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, this);
        edit->setReadOnly((control.style & kStyleReadOnly) != 0);
        // A line edit aligns by its own text's direction (digits would sit on
        // the left), so the start of the line is set explicitly.
        edit->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
        // As on Windows, the static text before an edit names it: assistive
        // technology reads the label with the field's value.
        if (precedingLabel != nullptr) {
          precedingLabel->setBuddy(edit);
        }
        widget = edit;
        break;
      }
      case ControlKind::Link:
        widget = new LinkControl(text, QUrl(QString::fromStdString(m_template.linkUrl)), this);
        static_cast<QLabel*>(widget)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        break;
      case ControlKind::Picture: {
        auto* picture = new QLabel(this);
        picture->setPixmap(BitmapResource(m_template.bannerBitmapId));
        picture->setAlignment(Qt::AlignCenter);  // centred, clipped, never scaled
        widget = picture;
        break;
      }
    }
    if ((control.style & kStyleTabStop) == 0) {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    widget->setEnabled((control.style & kStyleDisabled) == 0);
    PixelRect rect = DialogUnitsToPixels(control.x, control.y, control.cx, control.cy, units);
    if (control.kind != ControlKind::Picture) {
      // The vertical unit is shorter than the UI font's line: a control that
      // cannot hold its text grows about its centre rather than clip it.
      rect = GrowToHeight(rect, widget->minimumSizeHint().height());
    }
    if (rightToLeft) {
      rect = MirrorForRightToLeft(rect, client.width);
    }
    widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
    if (control.id != -1) {
      m_controls[control.id] = widget;
    }
    precedingLabel = label;
  }
  // Drawn in template order as well: later controls on top, the banner last.
}
