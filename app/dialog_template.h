#pragma once

// The main dialog described without any window framework: its template (the
// controls in tab order, their texts and their places in dialog units) and the
// arithmetic that turns dialog units into pixels.

#include <cstdint>
#include <string>
#include <vector>

// Style bits of the template that the window layer reads.
inline constexpr std::uint32_t kStyleDisabled = 0x08000000;       // starts disabled
inline constexpr std::uint32_t kStyleTabStop = 0x00010000;        // reached with Tab
inline constexpr std::uint32_t kStyleDefaultButton = 0x00000001;  // push button: Enter presses it
inline constexpr std::uint32_t kStyleCentreText = 0x00000001;     // static text: centred
inline constexpr std::uint32_t kStyleReadOnly = 0x00000800;       // edit: read-only
inline constexpr std::uint32_t kExStyleRightToLeft = 0x00400000;

enum class ControlKind { PushButton, StaticText, Edit, Link, Picture };

struct ControlTemplate {
  int id;  // -1 for a control the code never addresses
  ControlKind kind;
  std::u16string text;
  int x, y, cx, cy;  // dialog units; x from the start of the line (the right)
  std::uint32_t style;
};

struct DialogTemplate {
  int id;
  std::u16string caption;
  int cx, cy;  // client size in dialog units
  std::uint32_t style, exStyle;
  std::vector<ControlTemplate> controls;  // template order = tab order
  std::string linkUrl;                    // the link control's target
  int bannerBitmapId;                     // the picture control's bitmap
};

// IDD_TEMPOVAR_DIALOG.
const DialogTemplate& TempovarDialogTemplate();

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct DialogBaseUnits {
  int x;  // average character width in pixels
  int y;  // character height in pixels: 13/6 of x, as in the Windows dialog font
};

// Base units from the UI font's average character width, given as the width
// in pixels of "A".."Z" followed by "a".."z". The vertical unit follows from the
// horizontal one in the proportions of the Windows dialog font (8-point Tahoma
// at 96 dpi: 6 x 13), whatever the UI font's own line height, so the dialog
// keeps the template's shape.
DialogBaseUnits BaseUnitsFromAlphabetWidth(int alphabetWidth);

struct PixelRect {
  int x, y, width, height;
  bool operator==(const PixelRect&) const = default;
};

// A rectangle in dialog units as pixels, x still from the start of the line.
PixelRect DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units);

// `rect` (x from the right edge) placed in a client area `clientWidth` pixels
// wide whose coordinates run from the left edge.
PixelRect MirrorForRightToLeft(PixelRect rect, int clientWidth);

struct IconPosition {
  int x, y;
  bool operator==(const IconPosition&) const = default;
};

// Top-left corner of a cx x cy icon centred in a minimised window's client
// area: (w - cx + 1) / 2 and (h - cy + 1) / 2, truncating toward zero.
IconPosition MinimizedIconPosition(int clientWidth, int clientHeight, int cx, int cy);

// The program's name for message box titles: the file name of `executablePath`
// without its directory (after the last '/' or '\\') and without its extension
// (from the last '.', unless the name starts with it: ".hidden" stays).
template <class Char>
std::basic_string<Char> ProgramNameFromPath(const std::basic_string<Char>& executablePath) {
  const auto slash = executablePath.find_last_of({Char('/'), Char('\\')});
  std::basic_string<Char> name =
      slash == std::basic_string<Char>::npos ? executablePath : executablePath.substr(slash + 1);
  const auto dot = name.find_last_of(Char('.'));
  if (dot != std::basic_string<Char>::npos && dot > 0) name.erase(dot);
  return name;
}
