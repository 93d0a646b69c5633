// The main dialog's template, the dialog-unit arithmetic, the minimised icon's
// place and the program name that titles message boxes.

#include "dialog_template.h"

#include <gtest/gtest.h>

#include "service_host.h"
#include "support/texts.h"

#include <string>
#include <vector>

namespace {

using namespace texts;

TEST(DialogTemplate, HasTheFrameOfTheMainDialog) {
  const DialogTemplate& tmpl = TempovarDialogTemplate();
  EXPECT_EQ(tmpl.id, 102);
  EXPECT_EQ(tmpl.caption, kCaption);
  EXPECT_EQ(tmpl.cx, 269);
  EXPECT_EQ(tmpl.cy, 256);
  EXPECT_EQ(tmpl.style, 0x90C800C8u);
  EXPECT_EQ(tmpl.exStyle, 0x00440000u);
  EXPECT_NE(tmpl.exStyle & kExStyleRightToLeft, 0u);
  EXPECT_EQ(tmpl.linkUrl, "https://" TEMPOVAR_SERVICE_HOST "/");
  EXPECT_EQ(tmpl.bannerBitmapId, 129);
}

// What must be exactly so: the controls, their ids and their texts in tab
// order. Places and styles come from the template's one description
// (app/dialog_template.json); the window tests compare the built windows
// with it.
TEST(DialogTemplate, ListsTheTenControlsInTabOrder) {
  struct Expected {
    int id;
    ControlKind kind;
    std::u16string text;
  };
  const Expected expected[] = {
      {1, ControlKind::PushButton, kFetching}, {-1, ControlKind::StaticText, kSystemLabel},
      {1002, ControlKind::Edit, u""},          {-1, ControlKind::StaticText, kWorldLabel},
      {1003, ControlKind::Edit, u""},          {-1, ControlKind::StaticText, kDifferenceLabel},
      {1005, ControlKind::Edit, u""},          {-1, ControlKind::StaticText, kInstruction},
      {1006, ControlKind::Link, kLink},        {-1, ControlKind::Picture, u""},
  };
  const auto& controls = TempovarDialogTemplate().controls;
  ASSERT_EQ(controls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(controls[i].id, expected[i].id);
    EXPECT_EQ(controls[i].kind, expected[i].kind);
    EXPECT_EQ(controls[i].text, expected[i].text);
  }
}

TEST(DialogUnits, BaseUnitsKeepTheWindowsDialogFontsProportions) {
  // x: the average width of the 52 letters, rounded; y: 13/6 of x, rounded.
  struct Case {
    int alphabetWidth;
    int x, y;
  };
  const Case cases[] = {
      {312, 6, 13},  // 12 -> 6: the Windows dialog font's units at 96 dpi
      {333, 6, 13},  // 12 -> 6: Noto Sans at 11 pixels
      {338, 7, 15},  // 13 -> 7; 15.17 -> 15
      {416, 8, 17},  // 16 -> 8; 17.33 -> 17
      {468, 9, 20},  // 18 -> 9; 19.5 -> 20, a half rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alphabetWidth);
    const DialogBaseUnits units = BaseUnitsFromAlphabetWidth(c.alphabetWidth);
    EXPECT_EQ(units.x, c.x);
    EXPECT_EQ(units.y, c.y);
  }
}

TEST(DialogUnits, ConvertAndMirror) {
  const DialogBaseUnits units{6, 13};
  struct Case {
    int x, y, cx, cy;
    PixelRect pixels;    // x from the right edge
    PixelRect mirrored;  // x from the left edge of a 404-pixel client area
  };
  const Case cases[] = {
      {0, 0, 269, 256, {0, 0, 404, 416}, {0, 0, 404, 416}},         // the client area
      {7, 214, 255, 35, {11, 348, 382, 57}, {11, 348, 382, 57}},    // the button, centred
      {116, 98, 146, 14, {174, 159, 219, 23}, {11, 159, 219, 23}},  // a field, on the left
      {7, 101, 109, 8, {11, 164, 163, 13}, {230, 164, 163, 13}},    // its label, on the right
      {0, 0, 270, 62, {0, 0, 405, 101}, {-1, 0, 405, 101}},         // the banner, one unit wider
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const PixelRect pixels = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, units);
    EXPECT_EQ(pixels, c.pixels);
    EXPECT_EQ(MirrorForRightToLeft(pixels, 404), c.mirrored);
  }
  // Adjacent controls stay flush: the field starts where its label ends.
  const PixelRect label = DialogUnitsToPixels(7, 101, 109, 8, {7, 19});
  const PixelRect field = DialogUnitsToPixels(116, 98, 146, 14, {7, 19});
  EXPECT_EQ(label.x + label.width, field.x);
}

TEST(MinimizedIcon, IsCentredTruncatingTowardZero) {
  struct Case {
    int width, height, cx, cy;
    IconPosition expected;
  };
  const Case cases[] = {
      {100, 60, 32, 32, {34, 14}}, {30, 60, 32, 32, {0, 14}},  // (30 - 32 + 1) / 2 = -1 / 2 = 0
      {29, 60, 32, 32, {-1, 14}},                              // -2 / 2
      {100, 30, 32, 32, {34, 0}},  {0, 0, 32, 32, {-15, -15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(MinimizedIconPosition(c.width, c.height, c.cx, c.cy), c.expected);
  }
}

TEST(ProgramName, IsTheFileNameWithoutItsExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/tempovar", "tempovar"},
      {"/opt/x/Tempovar.exe", "Tempovar"},
      {"/home/u/my.copy.exe", "my.copy"},
      {"renamed", "renamed"},
      {"/home/u/.hidden", ".hidden"},
      // Windows paths, as GetModuleFileNameW gives them.
      {"C:\\Program Files\\Ombrix\\Tempovar\\Tempovar.exe", "Tempovar"},
      {"Z:\\tmp\\run/Clock.exe", "Clock"},
      {"C:\\x\\.hidden", ".hidden"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(ProgramNameFromPath(path), name) << path;
    // The same rule for the wide text of the Windows program.
    EXPECT_EQ(ProgramNameFromPath(std::wstring(path.begin(), path.end())), std::wstring(name.begin(), name.end()));
  }
}

}  // namespace
