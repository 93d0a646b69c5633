#pragma once

#include <optional>
#include <string>

// The IANA zone (such as "Asia/Tehran") for a Windows zone id (such as
// "Iran Standard Time"), from ICU's table for the world region "001";
// nullopt for an id that ICU does not know.
std::optional<std::string> WindowsZoneToIana(const std::string& windowsId);
