#pragma once

#include <memory>

#include "press_driver.h"

// The press driver of this platform (platform/linux or platform/win32): the
// real clocks, rights, command interpreter and diagnostics channel.
std::unique_ptr<PressDriver> MakePressDriver();
