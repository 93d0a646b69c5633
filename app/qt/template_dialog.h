#pragma once

// A thin modal dialog over QDialog, built from a DialogTemplate: the controls
// are created in template order (which is the Tab order), placed by converting
// dialog units with the UI font's average character width, and mirrored for
// the right-to-left layout. A text control is never shorter than its text's
// line, and an edit right after a static text is labelled by it.

#include <QDialog>
#include <QFont>
#include <QMessageBox>
#include <map>
#include <memory>

class QLocale;
class QTranslator;

#include "dialog_template.h"

// The UI font: a Persian-capable interface family from the set-up, at the
// template's 8 points.
QFont DialogFont();

// Gives fontconfig, and so Qt, DialogFont's two font files alone instead of
// every installed font, whose listing is most of what the first text costs.
// Call before the QApplication. False, with nothing changed, when a file is
// missing (fontconfig then lists every font, as usual) or fontconfig fails.
bool UseOnlyDialogFaces();

// The executable's file name without its extension: the title of message boxes.
QString ProgramTitle();

// Qt's own translation (qtbase_<language>.qm from Qt's translations
// directory, Debian's qt6-translations-l10n) for `locale`, installed in the
// application for as long as the translator lives: the texts Qt draws, such
// as a message box's buttons, in the user's language. Null when Qt has none
// for it (English keeps Qt's own texts).
std::unique_ptr<QTranslator> InstallQtTranslation(const QLocale& locale);

// A message box as the dialog shows them: laid out in the dialog's
// direction, and a text too long for one line wrapped into lines of even
// length rather than leaving a last word alone.
class ProgramMessageBox : public QMessageBox {
 public:
  ProgramMessageBox(Icon icon, const QString& text, QWidget* parent);

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void KeepParagraph();
};

class TemplateDialog : public QDialog {
 public:
  explicit TemplateDialog(const DialogTemplate& tmpl);

  // Creates the window's controls, calls OnInitDialog, runs the modal loop
  // until EndDialog, then calls OnDestroy; gives the result it was ended with.
  int DoModal();
  // Ends the modal loop with `result`. UI thread only.
  void EndDialog(int result);
  // End with IDOK and with IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();

  // The control with identifier `id`, or nullptr before DoModal.
  QWidget* GetDlgItem(int id) const;

 protected:
  // Binds controls (DDX_Control); called by the base OnInitDialog.
  virtual void DoDataExchange() {}
  // Returns true to give the focus to the first enabled tab stop.
  virtual bool OnInitDialog();
  // The modal loop has ended; the controls still exist.
  virtual void OnDestroy() {}

  // Attaches `member` to the control `id`, once.
  template <class Widget>
  void DDX_Control(int id, Widget*& member) {
    member = qobject_cast<Widget*>(GetDlgItem(id));
  }

  void accept() override;  // Enter on the default button's behalf
  void reject() override;  // Esc and the close box

 private:
  void CreateControls();

  const DialogTemplate& m_template;
  std::map<int, QWidget*> m_controls;  // addressable controls by identifier
  bool m_created = false;
};
