// The real client against a hostile time service: a seeded generator makes
// answers that are well formed, malformed or cut short (status lines, headers,
// chunk sizes, lengths, encodings, abrupt closes), the loopback TLS server
// sends each one, and FetchServerTimeMs must give the one result that the
// answer's rules give (-1 or a number), computed here without the client's
// code.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "process_setup.h"
#include "support/tls_server.h"
#include "time_service.h"

using namespace std::string_literals;
using testsupport::Close;
using testsupport::TlsServer;
using testsupport::TlsServerOptions;

namespace {

constexpr std::uint64_t kSeed = 20261215;
constexpr int kCasesPerFamily = 80;

// ---- The rules, read independently of the client ----

// The number in a body by the C library's strtoll in base 10 (this process
// keeps the "C" locale): the text up to its first NUL; -1 when there are no
// digits or the number does not fit 64 bits.
EpochMs ExpectedFromBody(const std::string& body) {
  const std::string text(body.c_str());  // up to the first NUL
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return -1;
  return value;
}

// ---- The generator ----

struct HostileCase {
  std::string what;      // how it was made, for the failure message
  std::string response;  // raw bytes the server sends after the request head
  Close close = Close::Notify;
  EpochMs expected = -1;  // the one result the rules give
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : m_random(seed) {}

  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Int(0, static_cast<int>(items.size()) - 1))];
  }

  // A body the service might send: white space, a sign, digits, then anything.
  std::string Body() {
    std::string body;
    for (int n = Chance(30) ? Int(1, 4) : 0; n > 0; --n) body += Pick<std::string>({" ", "\t", "\n", "\v", "\f", "\r"});
    if (Chance(15)) body += Pick<std::string>({"+", "-", "+-", "--", " "});
    const int shape = Int(0, 9);
    if (shape == 0) {
      body += Pick<std::string>({"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                 "-9223372036854775809", "18446744073709551616", "0", "00000000000000000000001"});
    } else if (shape == 1) {
      body += Pick<std::string>({"", "time", "0x1F",
                                 "\xEF\xBB\xBF"
                                 "123",
                                 "1\0"
                                 "2\0"
                                 "3\0"s,
                                 "\xC2\xA0"
                                 "5",
                                 ".5", "{\"time\":1623761107999}",
                                 "\0"
                                 "123"s});
    } else {
      const std::uint64_t value =
          std::uniform_int_distribution<std::uint64_t>(0, Chance(80) ? 1ULL << 42 : UINT64_MAX)(m_random);
      body += std::string(Chance(10) ? Int(1, 30) : 0, '0') + std::to_string(value);
    }
    if (Chance(40)) {
      body += Pick<std::string>({"\r\n", ".456", " ms", "e5",
                                 "\0"
                                 "99"s,
                                 "x", "9", std::string(2000, ' ') + "7", "\xFF"});
    }
    return body;
  }

  // A status line the rules accept, with any three-digit code.
  std::string StatusLine(int code) {
    std::string line = Pick<std::string>({"HTTP/1.1 ", "HTTP/1.0 "}) + std::to_string(code);
    if (Chance(80)) line += " " + Pick<std::string>({"OK", "Whatever", "", "Not Found", "\xD8\xAE\xD9\x88\xD8\xA8"});
    return line + "\r\n";
  }

  // Harmless header lines, names in any case, values with spaces around them.
  std::string ExtraHeaders() {
    std::string headers;
    for (int n = Int(0, 3); n > 0; --n) {
      headers += Pick<std::string>({"Content-Type: text/plain", "content-type: application/json", "Server: x",
                                    "X-Padding: " + std::string(static_cast<std::size_t>(Int(0, 3000)), 'p'),
                                    "Cache-Control: no-store", "Content-Encoding: identity", "Date: today",
                                    "Connection: close", "Connection: keep-alive", "Vary: Accept-Encoding",
                                    "X-Empty:", "X-Spaced: \t a b \t", "X-Obs-Text: \xD8\xAE"});
      headers += "\r\n";
    }
    return headers;
  }

  // Interim "100 Continue" answers, some with header lines of their own.
  std::string Interim() {
    std::string out;
    for (int n = Int(1, 2); n > 0; --n) {
      out += "HTTP/1.1 100 Continue\r\n" + std::string(Chance(50) ? "X-A: b\r\n" : "") + "\r\n";
    }
    return out;
  }

  // The body split into chunks with sizes in hex of either case, maybe with
  // leading zeros and extensions; `dataEnds` gets the offset of the CR that
  // ends each chunk's data.
  std::string Chunked(const std::string& body, std::vector<std::size_t>* dataEnds = nullptr) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
      const std::size_t n = std::min<std::size_t>(body.size() - at, static_cast<std::size_t>(Int(1, 8)));
      char size[32];
      std::snprintf(size, sizeof size, Chance(50) ? "%zx" : "%zX", n);
      out += std::string(Chance(10) ? "00" : "") + size + ChunkExtension() + "\r\n" + body.substr(at, n);
      if (dataEnds != nullptr) dataEnds->push_back(out.size());
      out += "\r\n";
      at += n;
    }
    return out + "0" + ChunkExtension() + "\r\n" + (Chance(10) ? "X-Trailer: t\r\n" : "") + "\r\n";
  }

  std::string ChunkExtension() { return Chance(90) ? "" : Pick<std::string>({";ext=1", ";a;b=\"c d\"", " ; x"}); }

  enum class Framing { Length, Chunked, Close };

  // Head and body of one answer with `framing`; `head` ends before the empty line.
  std::string Frame(const std::string& head, const std::string& body, Framing framing) {
    switch (framing) {
      case Framing::Length:
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      case Framing::Chunked:
        return head +
               Pick<std::string>(
                   {"Transfer-Encoding: chunked", "transfer-encoding: Chunked", "TRANSFER-ENCODING: CHUNKED"}) +
               "\r\n\r\n" + Chunked(body);
      case Framing::Close:
        return head + "\r\n" + body;
    }
    return {};
  }

  Framing AnyFraming() { return static_cast<Framing>(Int(0, 2)); }

  // How a cut answer ends: any way, the result is the same.
  Close AnyClose() { return Pick<Close>({Close::Notify, Close::NoNotify, Close::Reset}); }

  // Well formed: status 200, or another final code, maybe after 100 Continue.
  // Ended without the TLS close notification, a body that its length or its
  // chunks frame is whole; one that only the close ends may have been cut.
  HostileCase WellFormed() {
    HostileCase c;
    const std::string body = Body();
    const int code = Chance(75) ? 200 : Pick<int>({201, 202, 203, 206, 299, 301, 302, 303, 307, 308,
                                                   400, 401, 403, 404, 407, 418, 500, 502, 503, 599});
    std::string head = StatusLine(code) + ExtraHeaders();
    const Framing framing = AnyFraming();
    c.response = Frame(head, body, framing);
    if (Chance(15)) c.response = Interim() + c.response;
    if (Chance(25)) c.close = Close::NoNotify;
    const bool whole = framing != Framing::Close || c.close == Close::Notify;
    c.expected = code == 200 && whole ? ExpectedFromBody(body) : -1;
    c.what = "well formed, status " + std::to_string(code) + ", framing " + std::to_string(static_cast<int>(framing)) +
             (whole ? "" : ", ended without close_notify");
    return c;
  }

  // A compressed answer is refused whatever its body.
  HostileCase Compressed() {
    HostileCase c;
    const std::string coding = Pick<std::string>(
        {"gzip", "GZIP", "x-gzip", "deflate", "Deflate", "br", "BR", "identity, gzip", "gzip, identity", "brotli"});
    c.response = Frame(StatusLine(200) + ExtraHeaders() + "Content-Encoding: " + coding + "\r\n", Body(), AnyFraming());
    c.what = "Content-Encoding: " + coding;
    return c;
  }

  // A head of another form than the rules' (status line, line ends, header
  // lines, framing headers), or one that is cut short.
  HostileCase BadHead() {
    HostileCase c;
    const std::string digits = "1623761107999";
    const std::string head = StatusLine(200) + ExtraHeaders();
    const int kind = Int(0, 6);
    if (kind == 0) {
      const std::string line = Pick<std::string>({"HTTP/1.2 200 OK",
                                                  "HTTP/2 200",
                                                  "HTTP/2.0 200 OK",
                                                  "http/1.1 200 OK",
                                                  "HTTP/1.1  200 OK",
                                                  "HTTP/1.1 20 OK",
                                                  "HTTP/1.1 2000 OK",
                                                  "HTTP/1.1 2OO OK",
                                                  "HTTP/1.1 -200 OK",
                                                  "ICY 200 OK",
                                                  "HTTP/1.1",
                                                  "",
                                                  " HTTP/1.1 200 OK",
                                                  "HTTP/1.1 +20 OK",
                                                  "HTTP/1.1 0x1 OK",
                                                  "HTTP\0/1.1 200 OK"s,
                                                  "\xFF\xFE"
                                                  "HTTP/1.1 200 OK",
                                                  "HTTP/1.1 200 O\0K"s,
                                                  "HTTP/1.1 200 O\rK",
                                                  "HTTP/1.1 200\tOK",
                                                  "HTTP/1.1 101 Switching Protocols",
                                                  "HTTP/1.1 103 Early Hints"});
      c.response = line + "\r\nContent-Length: 13\r\n\r\n" + digits;
      c.what = "status line \"" + line + "\"";
    } else if (kind == 1) {
      // Cut anywhere before the empty line that ends the head.
      const std::string good = Frame(head, digits, AnyFraming());
      const std::size_t headEnd = good.find("\r\n\r\n") + 3;
      c.response = good.substr(0, static_cast<std::size_t>(Int(0, static_cast<int>(headEnd) - 1)));
      c.close = AnyClose();
      c.what = "head cut after " + std::to_string(c.response.size()) + " bytes";
    } else if (kind == 2) {
      // Line ends without CR, on every line or on one.
      c.response = Chance(50) ? "HTTP/1.1 200 OK\nContent-Length: 13\n\n" + digits
                              : Pick<std::string>({"HTTP/1.1 200 OK\n", "HTTP/1.1 200 OK\r\nServer: x\n"}) +
                                    "Content-Length: 13\r\n\r\n" + digits;
      c.what = "bare LF line ends";
    } else if (kind == 3) {
      const std::string line = Pick<std::string>(
          {"NoColon", ": empty name", "Bad Name: x", "X-Space : x", "X-Nul: a\0b"s, "X-Ctl: a\x01z", "X-Cr: a\rb",
           "X-Del: a\x7f", "X-Long: " + std::string(9000, 'a'), " folded", "\tfolded", "X-\xD8\xAE: x"});
      c.response = Frame(head + line + "\r\n", digits, AnyFraming());
      c.what = "odd header line \"" + line.substr(0, 40) + "\"";
    } else if (kind == 4) {
      // A body length that is malformed, a list, one of two, or far beyond the body.
      const std::string length = Pick<std::string>({"abc", "-1", "99999999999999999999", "5, 5", "+5", "0x5", "", "1 3",
                                                    "13, 13", "18446744073709551615", "9223372036854775807"});
      c.response = head + "Content-Length: " + length + "\r\n" +
                   (Chance(30) ? "Content-Length: " + std::to_string(digits.size()) + "\r\n" : "") + "\r\n" + digits;
      c.what = "Content-Length: " + length;
    } else if (kind == 5) {
      // Transfer codings other than "chunked" alone, or chunked beside a length.
      const std::string te = Pick<std::string>({"gzip, chunked", "chunked, identity", "identity", "chunked, chunked",
                                                "chunked\r\nTransfer-Encoding: chunked", "chunked\r\nContent-Length: 3",
                                                "chunked\r\nContent-Length: 20"});
      c.response = head + "Transfer-Encoding: " + te + "\r\n\r\n" + Chunked(digits);
      c.what = "Transfer-Encoding: " + te;
    } else {
      // Heads that no longer fit the bounds: too many lines, too many interim answers,
      // or an interim answer without the empty line after it.
      const int shape = Int(0, 2);
      std::string lines;
      for (int i = 0; i < 101; ++i) lines += "X-Line-" + std::to_string(i) + ": x\r\n";
      std::string interims;
      for (int i = 0; i < 11; ++i) interims += "HTTP/1.1 100 Continue\r\n\r\n";
      c.response = shape == 0   ? Frame(StatusLine(200) + lines, digits, AnyFraming())
                   : shape == 1 ? interims + Frame(head, digits, AnyFraming())
                                : "HTTP/1.1 100 Continue\r\n" + Frame(head, digits, AnyFraming());
      c.what = shape == 0 ? "101 header lines" : shape == 1 ? "11 interim answers" : "interim answer without its end";
    }
    return c;
  }

  // A body that ends before its length or its chunks say, chunks that are
  // malformed, or a body that only the close ends, cut without the TLS close
  // notification.
  HostileCase BadBody() {
    HostileCase c;
    const std::string body = Pick<std::string>({"1623761107999", "42", std::string(300, '7')});
    const std::string head = StatusLine(200) + ExtraHeaders();
    const int kind = Int(0, 4);
    if (kind == 0) {
      const std::size_t extra = static_cast<std::size_t>(Pick<int>({1, 2, 100, 1 << 20}));
      c.response = head + "Content-Length: " + std::to_string(body.size() + extra) + "\r\n\r\n" + body;
      c.what = "body short of its length by " + std::to_string(extra);
    } else if (kind == 1) {
      // Cut anywhere before the chunks' end; often just after a chunk's data
      // or its CR, where the number sent so far is a shorter one.
      std::vector<std::size_t> dataEnds;
      const std::string chunks = Chunked(body, &dataEnds);
      const std::size_t cut = Chance(50) ? Pick(dataEnds) + static_cast<std::size_t>(Int(0, 1))
                                         : static_cast<std::size_t>(Int(0, static_cast<int>(chunks.size()) - 1));
      c.response = head + "Transfer-Encoding: chunked\r\n\r\n" + chunks.substr(0, cut);
      c.what = "chunks cut after " + std::to_string(cut) + " bytes";
    } else if (kind == 2) {
      const std::string chunks = Pick<std::string>(
          {"zz\r\n123\r\n0\r\n\r\n", "-5\r\n12345\r\n0\r\n\r\n", "ffffffffffffffff\r\n123\r\n0\r\n\r\n",
           "1ffffffffffffffff\r\n123\r\n0\r\n\r\n", "10\r\n123\r\n0\r\n\r\n", "3\r\n123", "3\r\n123\r\n",
           "\r\n123\r\n0\r\n\r\n", "3\r\n123\r\n4\r\n45", "3\r\n123\r\n0\r\n", "3\r\n1623761107999\r\n0\r\n\r\n",
           "0x3\r\n123\r\n0\r\n\r\n", " 3\r\n123\r\n0\r\n\r\n", "3 4\r\n123\r\n0\r\n\r\n", "3\r\n123yy0\r\n\r\n",
           "3\n123\n0\n\n", "3\r\n123\n0\r\n\r\n", "3\r\n123\r\n0\r\nNoColon\r\n\r\n", "3;\x01\r\n123\r\n0\r\n\r\n"});
      c.response = head + "Transfer-Encoding: chunked\r\n\r\n" + chunks;
      c.what = "chunks \"" + chunks + "\"";
    } else {
      // Only the close ends this body, and the close has no close_notify:
      // cut anywhere, or not at all, it cannot be told from a cut.
      const std::size_t cut = static_cast<std::size_t>(Int(0, static_cast<int>(body.size())));
      c.response = head + "\r\n" + body.substr(0, cut);
      c.close = Pick<Close>({Close::NoNotify, Close::Reset});
      c.what = "close-delimited body of " + std::to_string(cut) + " bytes ended without close_notify";
      return c;
    }
    if (Chance(30)) c.close = AnyClose();
    return c;
  }

 private:
  std::mt19937_64 m_random;
};

const char* CloseName(Close close) {
  switch (close) {
    case Close::Notify:
      return "";
    case Close::NoNotify:
      return " [FIN without close_notify]";
    case Close::Reset:
      return " [reset]";
  }
  return "";
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (const unsigned char ch : bytes.substr(0, 300)) {
    char buf[8];
    if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    }
  }
  return bytes.size() > 300 ? out + "...(" + std::to_string(bytes.size()) + " bytes)" : out;
}

std::string CertsDir() {
  const char* dir = std::getenv("TEMPOVAR_TEST_CERTS");
  return dir != nullptr ? dir : "certs";
}

class HostileServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::IgnoreSigpipe();
    std::printf("hostile answers from seed %llu\n", static_cast<unsigned long long>(kSeed));
  }

  // Sends `count` answers made by `make` (generator seeded per family) and
  // checks each result.
  void Run(int family, const std::function<HostileCase(Generator&)>& make) {
    Generator generator(kSeed + static_cast<std::uint64_t>(family));
    for (int i = 0; i < kCasesPerFamily; ++i) {
      const HostileCase c = make(generator);
      TlsServerOptions options;
      options.certFile = CertsDir() + "/good.crt";
      options.keyFile = CertsDir() + "/good.key";
      options.response = c.response;
      options.close = c.close;
      TlsServer server(options);
      httplib::Client client("https://localhost:" + std::to_string(server.Port()), "", "");

      const auto start = std::chrono::steady_clock::now();
      const TimeQueryResult got = QueryServerTime(client);
      const auto took = std::chrono::steady_clock::now() - start;

      EXPECT_EQ(got.time, c.expected) << "case " << family << "." << i << " (" << c.what << ")"
                                      << "\nanswer: " << Printable(c.response) << CloseName(c.close);
      // Every failure names its reason, in one line; a time names none.
      EXPECT_EQ(got.reason.empty(), got.time > 0) << "case " << family << "." << i << ": \"" << got.reason << "\"";
      EXPECT_EQ(got.reason.find('\n'), std::string::npos) << "case " << family << "." << i;
      // No case waits for the client's 5-second read limit.
      EXPECT_LT(took, std::chrono::seconds(4)) << "case " << family << "." << i << " (" << c.what << ") stalled";
    }
  }
};

TEST_F(HostileServerTest, WellFormedAnswersGiveTheirNumber) {
  Run(1, [](Generator& g) { return g.WellFormed(); });
}

TEST_F(HostileServerTest, CompressedAnswersAreRefused) {
  Run(2, [](Generator& g) { return g.Compressed(); });
}

TEST_F(HostileServerTest, MalformedOrCutHeadsAreRefused) {
  Run(3, [](Generator& g) { return g.BadHead(); });
}

TEST_F(HostileServerTest, ShortOrMalformedBodiesAreRefused) {
  Run(4, [](Generator& g) { return g.BadBody(); });
}

}  // namespace
