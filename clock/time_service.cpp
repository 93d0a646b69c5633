#include "time_service.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "time_floor.h"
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

// The value of the Content-Encoding header that names a compression (the
// body would not be the digits that were sent), or nullptr when none does.
const std::string* CompressionOf(const httplib::Response& response) {
  // Header names compare without regard to case in this map.
  const auto [first, last] = response.headers.equal_range("Content-Encoding");
  for (auto it = first; it != last; ++it) {
    const std::string v = Lower(it->second);
    for (const char* coding : {"gzip", "deflate", "br"}) {
      if (v.find(coding) != std::string::npos) return &it->second;
    }
  }
  return nullptr;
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

// At most `limit` bytes of `text` as printable ASCII: other bytes as \xNN, and
// "..." when there is more.
std::string Printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (const unsigned char c : text.substr(0, limit)) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return text.size() > limit ? out + "..." : out;
}

// The cause the library kept, after `what`.
std::string WithDetail(std::string what) {
  if (const char* detail = httplib::failure_detail()) what += std::string(": ") + detail;
  return what;
}

// An instant (seconds since 1970) as "YYYY-MM-DD hh:mm:ss UTC", whatever the
// process's locale and time zone.
std::string UtcText(std::int64_t instant) {
  using namespace std::chrono;
  const sys_seconds at{seconds(instant)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// A certificate's time in seconds since 1970, or -1 when it cannot be read.
std::int64_t SecondsOf(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return -1;
  using namespace std::chrono;
  const sys_days day{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  return (day.time_since_epoch() + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec)) / seconds(1);
}

struct ChainFree {
  void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
using Chain = std::unique_ptr<STACK_OF(X509), ChainFree>;

// What the checks of one TLS connection learn, kept in its SSL (ex_data) for
// its verify callback and handed on to the query once the body is read.
struct ConnectionCheck {
  std::int64_t localClock = 0;  // the computer's clock at the handshake, seconds since 1970
  bool belowFloor = false;      // that clock reads before the program's date: it is certainly wrong
  std::string host;             // the name the certificate must carry
  std::int64_t expiredAt = -1;  // the end of a certificate that had expired at the local clock
  Chain chain;                  // the server's chain (leaf first), once the handshake passed
};

int CheckIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's verdict on each certificate of the chain at the local clock,
// passed on unchanged but for one case: below the program's date, where the
// clock is certainly wrong, a certificate that is not yet valid is let
// through; the whole chain must then verify at the time the service states
// (CheckAtStatedTime). An expired certificate always stays a failure.
int VerifyAtLocalClock(int ok, X509_STORE_CTX* store) {
  const auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* check = ssl != nullptr ? static_cast<ConnectionCheck*>(SSL_get_ex_data(ssl, CheckIndex())) : nullptr;
  if (ok == 1 || check == nullptr) return ok;
  const int error = X509_STORE_CTX_get_error(store);
  if (error == X509_V_ERR_CERT_NOT_YET_VALID && check->belowFloor) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (error == X509_V_ERR_CERT_HAS_EXPIRED) {
    check->expiredAt = SecondsOf(X509_get0_notAfter(X509_STORE_CTX_get_current_cert(store)));
  }
  return ok;
}

// Sets the name that OpenSSL checks inside the chain's verification. False
// for no name (OpenSSL would then check none).
bool SetHost(X509_VERIFY_PARAM* param, const std::string& host) {
  if (host.empty()) return false;
  // A numeric address is matched against the certificate's IP addresses.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return true;
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

// Called with each TLS connection of the query: before its handshake, and
// once the handshake and the library's checks have passed.
void ObserveConnection(ConnectionCheck& check, httplib::TlsMoment moment, SSL* ssl) {
  if (moment == httplib::TlsMoment::BeforeHandshake) {
    check.localClock = std::time(nullptr);
    check.belowFloor = check.localClock < TIME_FLOOR_S;
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    check.host = name != nullptr ? name : "";
    check.expiredAt = -1;
    check.chain.reset();
    SSL_set_ex_data(ssl, CheckIndex(), &check);
    // The library names the host in every handshake; it also checks the name itself.
    (void)SetHost(SSL_get0_param(ssl), check.host);
    SSL_set_verify(ssl, SSL_get_verify_mode(ssl), VerifyAtLocalClock);
  } else {
    check.chain.reset(X509_chain_up_ref(SSL_get_peer_cert_chain(ssl)));
  }
}

// The last check of a time that came while the local clock read before the
// program's date: the service's time is at or after that date, and the
// server's whole chain verifies at it (trust, signatures, purpose and host
// name as in the handshake). Empty when it holds, else why not.
std::string CheckAtStatedTime(httplib::Client& client, const ConnectionCheck& check, EpochMs time) {
  const std::int64_t stated = time / 1000;
  const std::string clocks = "the computer's clock (" + UtcText(check.localClock) +
                             ") is before this program's date (" + UtcText(TIME_FLOOR_S) + ")";
  if (stated < TIME_FLOOR_S) return clocks + ", and so is the service's time (" + UtcText(stated) + ")";
  if (!check.chain || sk_X509_num(check.chain.get()) == 0) return clocks + ", and the server's chain was not kept";

  SSL_CTX* context = client.ssl_context();
  const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> store(X509_STORE_CTX_new(),
                                                                              X509_STORE_CTX_free);
  bool verified = store != nullptr && context != nullptr &&
                  X509_STORE_CTX_init(store.get(), SSL_CTX_get_cert_store(context), sk_X509_value(check.chain.get(), 0),
                                      check.chain.get()) == 1;
  if (verified) {
    // As OpenSSL verifies a server's chain in the handshake, at another time.
    X509_STORE_CTX_set_default(store.get(), "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store.get());
    verified = X509_VERIFY_PARAM_set1(param, SSL_CTX_get0_param(context)) == 1 && SetHost(param, check.host);
    X509_VERIFY_PARAM_set_auth_level(param, SSL_CTX_get_security_level(context));
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(stated));
    verified = verified && X509_verify_cert(store.get()) == 1;
  }
  if (verified) return {};
  const int error = store != nullptr ? X509_STORE_CTX_get_error(store.get()) : X509_V_ERR_OUT_OF_MEM;
  return clocks + ", and the service's certificate is not valid at the service's time (" + UtcText(stated) +
         "): " + X509_verify_cert_error_string(error);
}

// Why the server's certificate was refused at the computer's clock.
std::string VerifyReason(long result, const ConnectionCheck& check) {
  switch (result) {
    case X509_V_OK:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "certificate does not name the host";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      if (check.expiredAt >= 0) {
        return "the service's certificate has expired at the computer's clock (it ended " + UtcText(check.expiredAt) +
               ", the clock reads " + UtcText(check.localClock) +
               "): if the computer's date is wrong, set it roughly by hand and run the program again";
      }
      break;
    default:
      break;
  }
  return X509_verify_cert_error_string(result);
}

// Why a request gave no response at all.
std::string TransportReason(const httplib::Client& client, httplib::Error error, const ConnectionCheck& check) {
  switch (error) {
    case httplib::Error::Connection:
      return WithDetail("could not connect");
    case httplib::Error::ConnectionTimeout:
      return "connection timed out";
    case httplib::Error::SSLConnection: {
      // This thread's queue was cleared before the request: its first error is the handshake's.
      const char* why = ERR_reason_error_string(ERR_peek_error());
      return std::string("TLS handshake failed") + (why != nullptr ? std::string(": ") + why : "");
    }
    case httplib::Error::SSLServerVerification: {
      return "certificate verify failed: " + VerifyReason(client.get_openssl_verify_result(), check);
    }
    case httplib::Error::SSLLoadingCerts:
      return "trusted root certificates not loaded";
    case httplib::Error::Write:
      return "request not written";
    case httplib::Error::Read:
      return WithDetail("answer not read");
    default:
      return "request failed: " + httplib::to_string(error);
  }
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

TimeQueryResult QueryServerTime(httplib::Client& client) {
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

  // The status is kept as soon as the head is read: the body's framing may
  // still fail, and then the status says more than the framing.
  int status = -1;  // none yet; 000 is a status like any other
  std::string phrase;
  const auto head = [&](const httplib::Response& response) {
    status = response.status;
    phrase = response.reason;
    return true;
  };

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

  ERR_clear_error();
  const httplib::Headers headers = {{"User-Agent", USER_AGENT}};
  // The service stamps its answer between the request's departure and the
  // answer's arrival: on a path as long each way, half-way between the two.
  // Without Nagle's delay the request leaves when it is written.
  std::int64_t written = -1;
  std::int64_t answered = -1;
  client.set_tcp_nodelay(true);
  client.set_exchange_observer([&](httplib::ExchangeMoment moment) {
    (moment == httplib::ExchangeMoment::RequestWritten ? written : answered) = MonotonicMs();
  });
  ConnectionCheck check;
  client.set_tls_observer([&](httplib::TlsMoment moment, SSL* ssl) { ObserveConnection(check, moment, ssl); });
  const httplib::Result result = client.Get(TIME_SERVICE_PATH, headers, head, keep);
  client.set_exchange_observer(nullptr);
  client.set_tls_observer(nullptr);
  const auto fail = [](std::string reason) { return TimeQueryResult{-1, std::move(reason)}; };
  if (result) {  // also an answer without a body (204), which the handler never sees
    status = result->status;
    phrase = result->reason;
  }
  if (status != -1 && status != 200) {
    char code[16];
    std::snprintf(code, sizeof code, "status %03d", status);
    std::string reason = code;
    if (!phrase.empty()) reason.append(" ").append(Printable(phrase, 60));
    return fail(reason);
  }
  if (!result) return fail(TransportReason(client, result.error(), check));
  if (const std::string* coding = CompressionOf(*result)) {
    return fail("compressed answer (Content-Encoding: " + Printable(*coding, 60) + ")");
  }
  // A number that reaches the end of what was kept may have lost digits.
  if (cut && NumberRunsToEnd(body)) return fail("number runs past the body's first 64 KiB");
  const EpochMs time = ParseTimeBody(body);
  if (time <= 0) return {time, "body \"" + Printable(body, 40) + "\" is not a time after 1970"};
  if (check.belowFloor) {
    if (std::string why = CheckAtStatedTime(client, check, time); !why.empty()) return fail(why);
  }
  const std::int64_t stampedAt = written >= 0 && answered >= written ? written + (answered - written) / 2 : -1;
  return {time, {}, stampedAt};
}

EpochMs FetchServerTimeMs(httplib::Client& client) { return QueryServerTime(client).time; }

std::string FailureLine(std::string_view reason) {
  return std::string("tempovar: ") + TIME_SERVICE_BASE + TIME_SERVICE_PATH + ": " + std::string(reason);
}
