#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dialog_ops.h"
#include "epoch_ms.h"

// The display pattern of the computer's time and the world time.
inline constexpr const char* DISPLAY_PATTERN = "%Y-%m-%d %H:%M:%S";
// Follows the digits of the difference; begins with a space.
inline constexpr const char16_t* DIFFERENCE_UNIT_SUFFIX = u" میلی ثانیه";
// The apply button's caption once the offset is known.
inline constexpr const char16_t* APPLY_CAPTION = u"بروزرسانی ساعت سیستم با ساعت جهانی";
// Shown when the service gives no time; the dialog then ends.
inline constexpr const char16_t* MSG_CONNECTION_FAILED =
    u"لطفا اتصال خود را با اینترنت بررسی کنید و مجدد نرم افزار را اجرا کنید.";

// The text of the difference field: the offset's magnitude in ASCII digits and
// the unit suffix. The sign is dropped; -2^63 shows its true magnitude.
std::u16string DifferenceText(EpochMs offsetMs);

// One query of the service: its time (an EpochMs, or -1 for no time). It may
// set `stampedAt` to the moment (of the monotonic clock) at which the service
// most likely stamped its answer; otherwise that stays the monotonic reading
// taken just before the query.
using TimeQuery = std::function<EpochMs(std::int64_t& stampedAt)>;

// One measurement, run on the worker thread: waits for `prepareQuery` (when
// given: what the query needs beforehand, such as its client), reads the local clock once with
// `now` (and the monotonic clock with `monotonicNow` right after it), asks the
// service with `fetchServerTime`, then either stores the offset (reference
// minus that local reading) and the anchor (the reference at its stamp) and
// fills the dialog, or shows the connection error and ends the dialog with
// kDialogResultFailed.
void MeasureOffset(DialogOps& dialog, const std::function<EpochMs()>& now,
                   const std::function<std::int64_t()>& monotonicNow, const TimeQuery& fetchServerTime,
                   const std::function<void()>& prepareQuery = {});
