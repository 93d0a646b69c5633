// The real client against a hostile time service: a seeded generator makes
// answers that are well formed, malformed or cut short (status lines, headers,
// chunk sizes, lengths, encodings, abrupt closes), the loopback TLS server
// sends each one, and FetchServerTimeMs must give -1 or the number that the
// answer's rules allow, computed here without the client's code.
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
#include <set>
#include <string>
#include <vector>

#include "support/tls_server.h"
#include "time_service.h"

using namespace std::string_literals;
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
  std::string what;       // how it was made, for the failure message
  std::string response;   // raw bytes the server sends after the request head
  bool abruptClose = false;
  std::set<EpochMs> allowed;  // results the rules allow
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
      body += Pick<std::string>({"", "time", "0x1F", "\xEF\xBB\xBF" "123", "1\0" "2\0" "3\0"s, "\xC2\xA0" "5", ".5",
                                 "{\"time\":1623761107999}", "\0" "123"s});
    } else {
      const std::uint64_t value = std::uniform_int_distribution<std::uint64_t>(0, Chance(80) ? 1ULL << 42 : UINT64_MAX)(m_random);
      body += std::string(Chance(10) ? Int(1, 30) : 0, '0') + std::to_string(value);
    }
    if (Chance(40)) {
      body += Pick<std::string>({"\r\n", ".456", " ms", "e5", "\0" "99"s, "x", "9", std::string(2000, ' ') + "7", "\xFF"});
    }
    return body;
  }

  // A status line the rules accept, with any three-digit code.
  std::string StatusLine(int code) {
    std::string line = Pick<std::string>({"HTTP/1.1 ", "HTTP/1.0 "}) + std::to_string(code);
    if (Chance(80)) line += " " + Pick<std::string>({"OK", "Whatever", "", "Not Found", "\xD8\xAE\xD9\x88\xD8\xA8"});
    return line + "\r\n";
  }

  // Harmless header lines, names in any case.
  std::string ExtraHeaders() {
    std::string headers;
    for (int n = Int(0, 3); n > 0; --n) {
      headers += Pick<std::string>({"Content-Type: text/plain", "content-type: application/json", "Server: x",
                                    "X-Padding: " + std::string(static_cast<std::size_t>(Int(0, 3000)), 'p'),
                                    "Cache-Control: no-store", "Content-Encoding: identity", "Date: today",
                                    "Connection: close", "Connection: keep-alive", "Vary: Accept-Encoding"});
      headers += "\r\n";
    }
    return headers;
  }

  // The body split into chunks with sizes in hex of either case; `dataEnds`
  // gets the offset of the CR that ends each chunk's data.
  std::string Chunked(const std::string& body, std::vector<std::size_t>* dataEnds = nullptr) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
      const std::size_t n = std::min<std::size_t>(body.size() - at, static_cast<std::size_t>(Int(1, 8)));
      char size[32];
      std::snprintf(size, sizeof size, Chance(50) ? "%zx" : "%zX", n);
      out += std::string(Chance(10) ? "00" : "") + size + "\r\n" + body.substr(at, n);
      if (dataEnds != nullptr) dataEnds->push_back(out.size());
      out += "\r\n";
      at += n;
    }
    return out + "0\r\n\r\n";
  }

  enum class Framing { Length, Chunked, Close };

  // Head and body of one answer with `framing`; `head` ends before the empty line.
  std::string Frame(const std::string& head, const std::string& body, Framing framing) {
    switch (framing) {
      case Framing::Length:
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      case Framing::Chunked:
        return head + Pick<std::string>({"Transfer-Encoding: chunked", "transfer-encoding: Chunked",
                                         "TRANSFER-ENCODING: CHUNKED"}) +
               "\r\n\r\n" + Chunked(body);
      case Framing::Close:
        return head + "\r\n" + body;
    }
    return {};
  }

  Framing AnyFraming() { return static_cast<Framing>(Int(0, 2)); }

  // Well formed: status 200, or another final code, maybe after 100 Continue.
  HostileCase WellFormed() {
    HostileCase c;
    const std::string body = Body();
    const int code = Chance(75) ? 200 : Pick<int>({201, 202, 203, 206, 299, 301, 302, 303, 307, 308, 400, 401, 403,
                                                   404, 407, 418, 500, 502, 503, 599});
    std::string head = StatusLine(code) + ExtraHeaders();
    const Framing framing = AnyFraming();
    c.response = Frame(head, body, framing);
    if (Chance(15)) c.response = "HTTP/1.1 100 Continue\r\n\r\n" + c.response;
    c.allowed = {code == 200 ? ExpectedFromBody(body) : -1};
    c.what = "well formed, status " + std::to_string(code) + ", framing " + std::to_string(static_cast<int>(framing));
    return c;
  }

  // A compressed answer is refused whatever its body.
  HostileCase Compressed() {
    HostileCase c;
    const std::string coding = Pick<std::string>({"gzip", "GZIP", "x-gzip", "deflate", "Deflate", "br", "BR",
                                                  "identity, gzip", "gzip, identity", "brotli"});
    c.response = Frame(StatusLine(200) + ExtraHeaders() + "Content-Encoding: " + coding + "\r\n", Body(), AnyFraming());
    c.allowed = {-1};
    c.what = "Content-Encoding: " + coding;
    return c;
  }

  // A status line of another form, or a head that is cut short.
  HostileCase BadHead() {
    HostileCase c;
    const std::string good = Frame(StatusLine(200) + ExtraHeaders(), "1623761107999", Framing::Length);
    if (Chance(50)) {
      const std::string line = Pick<std::string>({
          "HTTP/1.2 200 OK", "HTTP/2 200", "HTTP/2.0 200 OK", "http/1.1 200 OK", "HTTP/1.1  200 OK", "HTTP/1.1 20 OK",
          "HTTP/1.1 2000 OK", "HTTP/1.1 2OO OK", "HTTP/1.1 -200 OK", "ICY 200 OK", "HTTP/1.1", "", " HTTP/1.1 200 OK",
          "HTTP/1.1 +20 OK", "HTTP/1.1 0x1 OK", "HTTP\0/1.1 200 OK"s, "\xFF\xFE" "HTTP/1.1 200 OK"});
      c.response = line + "\r\nContent-Length: 13\r\n\r\n1623761107999";
      c.what = "status line \"" + line + "\"";
    } else {
      // Cut anywhere before the empty line that ends the head.
      const std::size_t headEnd = good.find("\r\n\r\n") + 3;
      c.response = good.substr(0, static_cast<std::size_t>(Int(0, static_cast<int>(headEnd) - 1)));
      c.abruptClose = Chance(50);
      c.what = "head cut after " + std::to_string(c.response.size()) + " bytes";
    }
    c.allowed = {-1};
    return c;
  }

  // A body that ends before its length or its chunks say, or chunks that are malformed.
  HostileCase BadBody() {
    HostileCase c;
    const std::string body = Pick<std::string>({"1623761107999", "42", std::string(300, '7')});
    const std::string head = StatusLine(200) + ExtraHeaders();
    const int kind = Int(0, 3);
    if (kind == 0) {
      const std::size_t extra = static_cast<std::size_t>(Pick<int>({1, 2, 100, 1 << 20}));
      c.response = head + "Content-Length: " + std::to_string(body.size() + extra) + "\r\n\r\n" + body;
      c.what = "body short of its length by " + std::to_string(extra);
    } else if (kind == 1) {
      // Cut anywhere before the last chunk, except just after a chunk's data
      // and its CR (see Loose).
      std::vector<std::size_t> dataEnds;
      const std::string chunks = Chunked(body, &dataEnds);
      std::size_t cut;
      do {
        cut = static_cast<std::size_t>(Int(0, static_cast<int>(chunks.rfind("0\r\n\r\n")) - 1));
      } while (std::find(dataEnds.begin(), dataEnds.end(), cut - 1) != dataEnds.end());
      c.response = head + "Transfer-Encoding: chunked\r\n\r\n" + chunks.substr(0, cut);
      c.what = "chunks cut after " + std::to_string(cut) + " bytes";
    } else {
      const std::string chunks = Pick<std::string>({
          "zz\r\n123\r\n0\r\n\r\n", "-5\r\n12345\r\n0\r\n\r\n", "ffffffffffffffff\r\n123\r\n0\r\n\r\n",
          "1ffffffffffffffff\r\n123\r\n0\r\n\r\n", "10\r\n123\r\n0\r\n\r\n", "3\r\n123", "3\r\n123\r\n",
          "\r\n123\r\n0\r\n\r\n", "3\r\n123\r\n4\r\n45", "3\r\n123\r\n0\r\n"});
      c.response = head + "Transfer-Encoding: chunked\r\n\r\n" + chunks;
      c.what = "chunks \"" + chunks + "\"";
    }
    c.abruptClose = Chance(30);
    c.allowed = {-1};
    return c;
  }

  // Answers where the rules leave the client a choice, or where the outcome
  // depends on timing: any allowed value, and no crash, stall or leak.
  HostileCase Loose() {
    HostileCase c;
    const std::string body = Body();
    const EpochMs value = ExpectedFromBody(body);
    const int kind = Int(0, 8);
    if (kind == 0) {
      // A reset right after a whole answer: the bytes may be lost with it.
      c.response = Frame(StatusLine(200) + ExtraHeaders(), body, AnyFraming());
      c.abruptClose = true;
      c.what = "reset after the answer";
    } else if (kind == 1) {
      // Line ends without CR.
      c.response = "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
      c.what = "bare LF line ends";
    } else if (kind == 2) {
      const std::string line = Pick<std::string>({"NoColon", ": empty name", "Bad Name: x", "X-Nul: a\0b"s,
                                                  "X-Long: " + std::string(20000, 'a'), " folded"});
      c.response = Frame(StatusLine(200) + line + "\r\n", body, Framing::Length);
      c.what = "odd header line";
    } else if (kind == 3) {
      const std::string length = Pick<std::string>({"abc", "-1", "99999999999999999999", " 5", "5, 5", "+5", "0x5",
                                                    "18446744073709551615", "9223372036854775807"});
      c.response = StatusLine(200) + "Content-Length: " + length + "\r\n\r\n" + body;
      c.what = "Content-Length: " + length;
    } else if (kind == 4) {
      // Both framings, or a coding list that ends in chunked.
      const std::string te = Pick<std::string>({"gzip, chunked", "chunked, identity", "identity"});
      c.response = StatusLine(200) + "Content-Length: 3\r\nTransfer-Encoding: " + te + "\r\n\r\n" +
                   (te == "identity" ? body : Chunked(body));
      c.what = "Transfer-Encoding: " + te;
    } else if (kind == 5) {
      c.response = StatusLine(200) + "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                   "Content-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n" + body;
      c.what = "two lengths";
    } else if (kind == 6) {
      // Chunk size lines and chunk ends of another form around the body.
      const std::string chunks = Pick<std::string>({"0x", "00", " ", "X;ext=1", "X 4", "Xyy"});
      std::string line = std::to_string(body.size());
      char hex[32];
      std::snprintf(hex, sizeof hex, "%zx", body.size());
      line = chunks == "0x" ? "0x" + std::string(hex) : chunks == "00" ? "00" + std::string(hex) : chunks == " " ? " " + std::string(hex) : hex;
      std::string after = "\r\n";
      if (chunks == "X;ext=1") line += ";ext=1";
      if (chunks == "X 4") line += " 4";
      if (chunks == "Xyy") after = "yy";
      c.response = StatusLine(200) + "Transfer-Encoding: chunked\r\n\r\n" + line + "\r\n" + body + after + "0\r\n\r\n";
      c.what = "chunk line \"" + line + "\" then \"" + after + "\"";
    } else if (kind == 7) {
      // Cut just after a chunk's data and its CR. The HTTP library (0.11)
      // ends the body there and reports success, so the number may be a
      // beginning of the digits that were sent.
      std::vector<std::size_t> dataEnds;
      const std::string chunks = Chunked(body.empty() ? "1" : body, &dataEnds);
      c.response = StatusLine(200) + "Transfer-Encoding: chunked\r\n\r\n" + chunks.substr(0, Pick(dataEnds) + 1);
      c.what = "chunks cut after a chunk's CR";
    } else {
      // An interim answer with a header of its own.
      c.response = "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n" + Frame(StatusLine(200), body, AnyFraming());
      c.what = "100 Continue with a header";
    }
    // A lenient reading takes a part of the body, or of the bytes after the
    // head read as the body: the number is what one of their beginnings reads.
    c.allowed = {-1, value};
    std::size_t headEnd = c.response.find("\r\n\r\n");
    headEnd = headEnd == std::string::npos ? c.response.find("\n\n") + 2 : headEnd + 4;
    for (const std::string& text : {body, c.response.substr(headEnd)}) {
      for (std::size_t n = 0; n <= text.size(); ++n) c.allowed.insert(ExpectedFromBody(text.substr(0, n)));
    }
    return c;
  }

 private:
  std::mt19937_64 m_random;
};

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
    IgnoreSigpipe();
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
      options.abruptClose = c.abruptClose;
      TlsServer server(options);
      httplib::Client client("https://localhost:" + std::to_string(server.Port()), "", "");

      const auto start = std::chrono::steady_clock::now();
      const EpochMs got = FetchServerTimeMs(client);
      const auto took = std::chrono::steady_clock::now() - start;

      std::string allowed;
      for (const EpochMs v : c.allowed) allowed += std::to_string(v) + " ";
      EXPECT_TRUE(c.allowed.count(got) == 1)
          << "case " << family << "." << i << " (" << c.what << "): got " << got << ", allowed " << allowed
          << "\nanswer: " << Printable(c.response) << (c.abruptClose ? " [reset]" : "");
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

TEST_F(HostileServerTest, LooseAnswersGiveMinusOneOrTheirNumber) {
  Run(5, [](Generator& g) { return g.Loose(); });
}

}  // namespace
