#include "zone_names.h"

#include <unicode/ucal.h>

#include <vector>

std::optional<std::string> WindowsZoneToIana(const std::string& windowsId) {
  std::vector<UChar> id;
  for (unsigned char c : windowsId) {
    if (c >= 0x80) return std::nullopt;  // Windows zone ids are ASCII
    id.push_back(static_cast<UChar>(c));
  }
  UChar iana[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucal_getTimeZoneIDForWindowsID(id.data(), static_cast<int32_t>(id.size()), "001", iana,
                                                        static_cast<int32_t>(std::size(iana)), &status);
  // An unknown id is not an error for ICU: it gives an empty result.
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(std::size(iana))) return std::nullopt;
  std::string result;
  for (int32_t i = 0; i < length; ++i) {
    if (iana[i] >= 0x80) return std::nullopt;
    result.push_back(static_cast<char>(iana[i]));
  }
  return result;
}
