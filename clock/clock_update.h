#pragma once

#include <functional>
#include <string>

#include "dialog_ops.h"
#include "epoch_ms.h"

inline constexpr const char* TIME_ZONE_ID = "Iran Standard Time";
inline constexpr int APPLY_PAUSE_MS = 1000;
inline constexpr const char16_t* MSG_APPLY_SUCCEEDED = u"تاریخ و ساعت سیستم شما با موفقیت تنظیم شد.";
inline constexpr const char16_t* MSG_APPLY_FAILED =
    u"متاسفانه نتوانستیم تاریخ سیستم شما را تنظیم کنیم. لطفا به پشتیبانی پیام دهید.";

// What the clock update needs of the platform.
struct ClockUpdatePlatform {
  std::function<EpochMs()> now;                              // the clock now
  std::function<int(const std::string& commandLine)> system; // exit status, 0 = success
  std::function<void(int ms)> sleep;
};

// Runs `tzutil /s "<zoneId>"`; true when its exit status is 0.
bool SetTimeZoneById(std::string zoneId, const std::function<int(const std::string&)>& system);

// The apply button's click: sets the date and the time to now + offsetMs
// (milliseconds, positive when this computer is behind), pauses, switches the
// zone, and reports the outcome; on success the dialog ends with IDOK.
void OnBnClickedOk(DialogOps& dialog, EpochMs offsetMs, const ClockUpdatePlatform& platform);
