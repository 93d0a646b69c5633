#include "dialog_template.h"

#include "resource.h"
#include "service_host.h"

namespace {

DialogTemplate MakeTempovarDialogTemplate() {
  // Made from dialog_template.json at configure time.
  return DialogTemplate{
#include "dialog_template_data.inc"
  };
}

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDivRound(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

const DialogTemplate& TempovarDialogTemplate() {
  static const DialogTemplate tmpl = MakeTempovarDialogTemplate();
  return tmpl;
}

DialogBaseUnits BaseUnitsFromAlphabetWidth(int alphabetWidth) {
  // Fonts with Arabic letters have much taller lines than Tahoma (1.36 em and
  // more against 1.21), so their line height would stretch the dialog.
  const int x = (alphabetWidth / 26 + 1) / 2;
  return {x, MulDivRound(x, 13, 6)};
}

PixelRect DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units) {
  // Both edges are converted, so neighbouring controls stay flush.
  const int left = MulDivRound(x, units.x, 4);
  const int right = MulDivRound(x + cx, units.x, 4);
  const int top = MulDivRound(y, units.y, 8);
  const int bottom = MulDivRound(y + cy, units.y, 8);
  return {left, top, right - left, bottom - top};
}

PixelRect MirrorForRightToLeft(PixelRect rect, int clientWidth) {
  return {clientWidth - rect.x - rect.width, rect.y, rect.width, rect.height};
}

IconPosition MinimizedIconPosition(int clientWidth, int clientHeight, int cx, int cy) {
  // Integer division in C++ truncates toward zero, as required (-1 / 2 == 0).
  return {(clientWidth - cx + 1) / 2, (clientHeight - cy + 1) / 2};
}
