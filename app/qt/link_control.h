#pragma once

#include <QLabel>
#include <QUrl>

// A caption drawn as a hyperlink that opens `url` with the user's default
// handler when it is clicked or when Enter is released while it has the focus.
// Enter never reaches the dialog (so it does not press the default button)
// and Space does nothing.
class LinkControl : public QLabel {
 public:
  LinkControl(const QString& text, QUrl url, QWidget* parent);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Open();

  QUrl m_url;
};
