#pragma once

#include <functional>
#include <string>

#include "command_lines.h"
#include "dialog_ops.h"
#include "epoch_ms.h"
#include "press_driver.h"
#include "time_anchor.h"

inline constexpr const char* TIME_ZONE_ID = "Iran Standard Time";
inline constexpr int APPLY_PAUSE_MS = 1000;
inline constexpr const char16_t* MSG_APPLY_SUCCEEDED = u"تاریخ و ساعت سیستم شما با موفقیت تنظیم شد.";
inline constexpr const char16_t* MSG_APPLY_FAILED =
    u"متاسفانه نتوانستیم تاریخ سیستم شما را تنظیم کنیم. لطفا به پشتیبانی پیام دهید.";

// How long before the time line's moment its plan is made: the date line runs
// in between. A date line that takes longer has the time line planned again.
inline constexpr std::int64_t TIME_LINE_LEAD_MS = 200;
// How long before its moment the time line's interpreter is got ready at the
// least (the Windows program makes it ahead and holds it): a second nearer
// than that, once the date line has ended, is given up for a later one.
inline constexpr std::int64_t TIME_LINE_READY_MS = 100;
// The span after the plan within which neither the corrected time nor the
// computer's clock may reach a local midnight: the date line, the time line's
// second (at most TIME_LINE_LEAD_MS and a second later) and a margin. Nearer a
// midnight, the press waits until both clocks have passed it.
inline constexpr std::int64_t MIDNIGHT_GUARD_MS = 3000;

// The date command's argument for `instant`: two digits each of month, day and
// year (the year without its century) in `format`'s order and separator;
// month/day/year with "/" is exactly strftime's "%x" in the "C" locale.
std::string DateText(EpochMs instant, const DateFormat& format,
                     const std::function<std::string(EpochMs, const std::string&)>& formatTime);

// The line a failed press writes: "tempovar: the clock was not set: " + reason.
std::string PressFailureLine(const std::string& reason);

// The apply button's click. Obtains the rights first (the window serving
// meanwhile), then plans both lines from one reading of the right time
// (anchor.referenceMs plus the monotonic time elapsed since anchor.monotonicMs):
// the time line names the first whole second at least TIME_LINE_LEAD_MS ahead
// and runs as that second begins, the date line names that second's date and
// runs at once. Near a local midnight of either clock it first waits until
// both have passed it, so both lines name one date and the time line lands on
// the date the date line set. A second that the interpreter would read as
// another instant (the repeated hour of a daylight-saving change) fails the
// press before any line runs. Then the one pause, the zone line, and the
// outcome: success ends the dialog with IDOK; a failure writes one reason line
// through the driver and shows the failure box.
void UpdateSystemClock(DialogOps& dialog, const TimeAnchor& anchor, PressDriver& driver);
