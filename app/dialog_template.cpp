#include "dialog_template.h"

#include "resource.h"
#include "service_host.h"

namespace {

constexpr std::uint32_t kButtonStyle = 0x58010001;  // visible, disabled, tab stop, default button
constexpr std::uint32_t kLabelStyle = 0x50020000;   // visible, group, start of the line
constexpr std::uint32_t kEditStyle = 0x50810880;    // visible, border, tab stop, read-only, scrolls
constexpr std::uint32_t kCentredLabelStyle = 0x50020001;
constexpr std::uint32_t kLinkStyle = 0x50010000;    // visible, tab stop
constexpr std::uint32_t kBannerStyle = 0x5000020E;  // bitmap, centred, keeps its size

DialogTemplate MakeTempovarDialogTemplate() {
  // The link's caption has a zero-width non-joiner before each "ترین".
  return DialogTemplate{
      IDD_TEMPOVAR_DIALOG,
      u"تنظیم ساعت",
      269,
      256,
      0x90C800C8,
      0x00440000,
      {
          {IDOK, ControlKind::PushButton, u"درحال دریافت تاریخ و ساعت جهانی...", 7, 214, 255, 35, kButtonStyle},
          {-1, ControlKind::StaticText, u"تاریخ و ساعت سیستم شما", 7, 101, 109, 8, kLabelStyle},
          {IDC_EDIT_SYSTEM_TIME, ControlKind::Edit, u"", 116, 98, 146, 14, kEditStyle},
          {-1, ControlKind::StaticText, u"تاریخ و ساعت دقیق جهانی", 7, 129, 109, 8, kLabelStyle},
          {IDC_EDIT_WORLD_TIME, ControlKind::Edit, u"", 116, 126, 146, 14, kEditStyle},
          {-1, ControlKind::StaticText, u"اختلاف زمانی شما با جهان", 7, 157, 109, 8, kLabelStyle},
          {IDC_EDIT_DIFFERENCE, ControlKind::Edit, u"", 116, 154, 146, 14, kEditStyle},
          {-1, ControlKind::StaticText, u"برای تنظیم ساعت سیستم، دکمه زیر را بزنید.", 7, 196, 255, 8,
           kCentredLabelStyle},
          {IDC_LINK_SITE, ControlKind::Link,
           u"چارت آنلاین اومبریکس، سریع\u200Cترین و دقیق\u200Cترین راه دسترسی به نمودار", 38, 68, 203, 14,
           kLinkStyle},
          {-1, ControlKind::Picture, u"", 0, 0, 270, 62, kBannerStyle},
      },
      "https://" TEMPOVAR_SERVICE_HOST "/",
      IDB_BANNER,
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
