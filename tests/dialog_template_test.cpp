// The main dialog's template, the dialog-unit arithmetic, the minimised icon's
// place and the program name that titles message boxes.

#include "dialog_template.h"

#include <gtest/gtest.h>

#include "service_host.h"

#include <string>
#include <vector>

namespace {

// Texts written out as code points, independent of the program's constants.
const std::u16string kCaption = u"\u062A\u0646\u0638\u06CC\u0645 \u0633\u0627\u0639\u062A";
const std::u16string kFetching =
    u"\u062F\u0631\u062D\u0627\u0644 \u062F\u0631\u06CC\u0627\u0641\u062A \u062A\u0627\u0631\u06CC\u062E \u0648 "
    u"\u0633\u0627\u0639\u062A \u062C\u0647\u0627\u0646\u06CC...";
const std::u16string kSystemLabel =
    u"\u062A\u0627\u0631\u06CC\u062E \u0648 \u0633\u0627\u0639\u062A \u0633\u06CC\u0633\u062A\u0645 \u0634\u0645\u0627";
const std::u16string kWorldLabel =
    u"\u062A\u0627\u0631\u06CC\u062E \u0648 \u0633\u0627\u0639\u062A \u062F\u0642\u06CC\u0642 \u062C\u0647\u0627\u0646\u06CC";
const std::u16string kDifferenceLabel =
    u"\u0627\u062E\u062A\u0644\u0627\u0641 \u0632\u0645\u0627\u0646\u06CC \u0634\u0645\u0627 \u0628\u0627 \u062C\u0647\u0627\u0646";
const std::u16string kInstruction =
    u"\u0628\u0631\u0627\u06CC \u062A\u0646\u0638\u06CC\u0645 \u0633\u0627\u0639\u062A \u0633\u06CC\u0633\u062A\u0645\u060C "
    u"\u062F\u06A9\u0645\u0647 \u0632\u06CC\u0631 \u0631\u0627 \u0628\u0632\u0646\u06CC\u062F.";
// With a zero-width non-joiner (U+200C) before each of the two suffixes.
const std::u16string kLink =
    u"\u0686\u0627\u0631\u062A \u0622\u0646\u0644\u0627\u06CC\u0646 \u0627\u0648\u0645\u0628\u0631\u06CC\u06A9\u0633\u060C "
    u"\u0633\u0631\u06CC\u0639\u200C\u062A\u0631\u06CC\u0646 \u0648 \u062F\u0642\u06CC\u0642\u200C\u062A\u0631\u06CC\u0646 "
    u"\u0631\u0627\u0647 \u062F\u0633\u062A\u0631\u0633\u06CC \u0628\u0647 \u0646\u0645\u0648\u062F\u0627\u0631";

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

TEST(DialogTemplate, ListsTheTenControlsInTabOrder) {
  const std::vector<ControlTemplate> expected = {
      {1, ControlKind::PushButton, kFetching, 7, 214, 255, 35, 0x58010001},
      {-1, ControlKind::StaticText, kSystemLabel, 7, 101, 109, 8, 0x50020000},
      {1002, ControlKind::Edit, u"", 116, 98, 146, 14, 0x50810880},
      {-1, ControlKind::StaticText, kWorldLabel, 7, 129, 109, 8, 0x50020000},
      {1003, ControlKind::Edit, u"", 116, 126, 146, 14, 0x50810880},
      {-1, ControlKind::StaticText, kDifferenceLabel, 7, 157, 109, 8, 0x50020000},
      {1005, ControlKind::Edit, u"", 116, 154, 146, 14, 0x50810880},
      {-1, ControlKind::StaticText, kInstruction, 7, 196, 255, 8, 0x50020001},
      {1006, ControlKind::Link, kLink, 38, 68, 203, 14, 0x50010000},
      {-1, ControlKind::Picture, u"", 0, 0, 270, 62, 0x5000020E},
  };
  const auto& controls = TempovarDialogTemplate().controls;
  ASSERT_EQ(controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(controls[i].id, expected[i].id);
    EXPECT_EQ(controls[i].kind, expected[i].kind);
    EXPECT_EQ(controls[i].text, expected[i].text);
    EXPECT_EQ(controls[i].x, expected[i].x);
    EXPECT_EQ(controls[i].y, expected[i].y);
    EXPECT_EQ(controls[i].cx, expected[i].cx);
    EXPECT_EQ(controls[i].cy, expected[i].cy);
    EXPECT_EQ(controls[i].style, expected[i].style);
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
      {0, 0, 269, 256, {0, 0, 404, 416}, {0, 0, 404, 416}},          // the client area
      {7, 214, 255, 35, {11, 348, 382, 57}, {11, 348, 382, 57}},     // the button, centred
      {116, 98, 146, 14, {174, 159, 219, 23}, {11, 159, 219, 23}},   // a field, on the left
      {7, 101, 109, 8, {11, 164, 163, 13}, {230, 164, 163, 13}},     // its label, on the right
      {0, 0, 270, 62, {0, 0, 405, 101}, {-1, 0, 405, 101}},          // the banner, one unit wider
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
      {100, 60, 32, 32, {34, 14}},
      {30, 60, 32, 32, {0, 14}},   // (30 - 32 + 1) / 2 = -1 / 2 = 0
      {29, 60, 32, 32, {-1, 14}},  // -2 / 2
      {100, 30, 32, 32, {34, 0}},
      {0, 0, 32, 32, {-15, -15}},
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
