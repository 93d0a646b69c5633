#include "time_service.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "time_text.h"

namespace {

// The user agent the service has always been sent.
constexpr const char* USER_AGENT = "cpp-httplib/0.7";

// Limits of the exchange, in seconds.
constexpr time_t CONNECT_TIMEOUT_S = 300;  // TCP connect to one address, and each wait of the TLS handshake
constexpr time_t READ_TIMEOUT_S = 5;       // each wait for incoming data
constexpr time_t WRITE_TIMEOUT_S = 5;      // each wait until data can be written

// The most of the body that is kept, in bytes; the rest is read to its end
// (its framing is checked) but dropped.
constexpr std::size_t MAX_KEPT_BODY = std::size_t{64} * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// True when any Content-Encoding header names a compression: the body would
// not be the digits that were sent.
bool IsCompressed(const httplib::Response& response) {
  // Header names compare without regard to case in this map.
  const auto [first, last] = response.headers.equal_range("Content-Encoding");
  for (auto it = first; it != last; ++it) {
    const std::string v = Lower(it->second);
    for (const char* coding : {"gzip", "deflate", "br"}) {
      if (v.find(coding) != std::string::npos) return true;
    }
  }
  return false;
}

// True when the number at the start of `text` (after white space and a sign)
// runs up to its end: cut there, the number may be longer than what is left.
bool NumberRunsToEnd(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i == text.size();
}

}  // namespace

EpochMs ParseTimeBody(std::string_view body) {
  body = body.substr(0, body.find('\0'));
  std::size_t i = 0;
  while (i < body.size() && IsSpace(body[i])) ++i;
  bool negative = false;
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
    negative = body[i] == '-';
    ++i;
  }
  if (i >= body.size() || !IsDigit(body[i])) return -1;

  // The magnitude, then the sign: -2^63 has no positive counterpart.
  std::uint64_t magnitude = 0;
  const std::from_chars_result parsed = std::from_chars(body.data() + i, body.data() + body.size(), magnitude, 10);
  const std::uint64_t limit = std::uint64_t{std::numeric_limits<EpochMs>::max()} + (negative ? 1 : 0);
  if (parsed.ec != std::errc() || magnitude > limit) return -1;
  return static_cast<EpochMs>(negative ? std::uint64_t{0} - magnitude : magnitude);
}

EpochMs FetchServerTimeMs(httplib::Client& client) {
  // The library's defaults today; set here so that an upgrade cannot change them.
  client.set_connection_timeout(CONNECT_TIMEOUT_S, 0);
  client.set_read_timeout(READ_TIMEOUT_S, 0);
  client.set_write_timeout(WRITE_TIMEOUT_S, 0);
  client.set_keep_alive(false);
  client.set_follow_location(false);
  client.enable_server_certificate_verification(true);
  client.set_address_family(AF_UNSPEC);  // IPv4 and IPv6 addresses alike
  client.set_default_headers({});
  // Never decompress (nor ask for compression, where a library version would):
  // a compressed answer is refused below, whatever its body.
  client.set_decompress(false);
  client.set_compress(false);

  // The body is read to its end, which its framing must reach, but only its
  // beginning is kept: a huge answer costs time, not memory.
  std::string body;
  bool cut = false;
  const auto keep = [&](const char* data, std::size_t size) {
    const std::size_t room = MAX_KEPT_BODY - body.size();
    body.append(data, std::min(size, room));
    cut = cut || size > room;
    return true;
  };

  const httplib::Headers headers = {{"User-Agent", USER_AGENT}};
  const httplib::Result result = client.Get(TIME_SERVICE_PATH, headers, keep);
  if (!result) return -1;
  if (result->status != 200) return -1;
  if (IsCompressed(*result)) return -1;
  // A number that reaches the end of what was kept may have lost digits.
  if (cut && NumberRunsToEnd(body)) return -1;
  return ParseTimeBody(body);
}

EpochMs FetchServerTimeMs(httplib::Client& client, std::int64_t& stampedAt) {
  // The service stamps its answer between the request's departure and the
  // answer's arrival: on a path as long each way, half-way between the two.
  // Without Nagle's delay the request leaves when it is written.
  std::int64_t written = -1;
  std::int64_t answered = -1;
  client.set_tcp_nodelay(true);
  client.set_exchange_observer([&](httplib::ExchangeMoment moment) {
    (moment == httplib::ExchangeMoment::RequestWritten ? written : answered) = MonotonicMs();
  });
  const EpochMs time = FetchServerTimeMs(client);
  client.set_exchange_observer(nullptr);
  if (time != -1 && written >= 0 && answered >= written) stampedAt = written + (answered - written) / 2;
  return time;
}
