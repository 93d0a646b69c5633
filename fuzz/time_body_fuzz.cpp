// Any body the time service might send: the parser must agree with a plain,
// slow reading of the same rules, without a crash or undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "slow_time_body.h"
#include "time_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (ParseTimeBody(body) != SlowParse(body)) std::abort();
  return 0;
}
