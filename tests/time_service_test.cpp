/*
 * Tests the program's query for the service time against local TLS servers that send scripted raw
 * answers, cut connections or stall. ParseTimeBody is checked alone on bodies. The other tests go
 * through a client built the way the program builds it, and check up to three things: the returned
 * time, the one diagnostic line or reason, and what the server recorded of each connection. Each
 * test builds its TlsServer before any client, because the client's address is made from the port
 * that server reports.
 */
#include "time_service.h"
#include "time_text.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process_setup.h"
#include "real_services.h"
#include "support/tls_server.h"

using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::Close;
using testsupport::Stall;
using testsupport::TlsServer;
using testsupport::TlsServerOptions;

namespace {

// Largest and Smallest expect exactly these limits, so the whole range of EpochMs parses, and only
// values beyond it give -1.
constexpr EpochMs kMax = std::numeric_limits<EpochMs>::max();
constexpr EpochMs kMin = std::numeric_limits<EpochMs>::min();
constexpr EpochMs kTime = 1623761107999;  // 2021-06-15 12:45:07.999 UTC
// kTime written in decimal, 13 characters long; kSpaces below depends on that length.
constexpr const char* kDigits = "1623761107999";

// ---- The body parser ----

struct BodyCase {
  // Used as the gtest parameter name, so it must contain only letters, digits and underscores.
  const char* name;
  std::string body;
  // -1 marks a rejected body, but "-1" itself also parses to -1 (MinusOneKept), so the return
  // value alone cannot tell the two apart.
  EpochMs expected;
};

// gtest picks this overload to print a failing parameter, so a failure shows the row name and not
// body bytes that may hold NUL or control characters.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ParseTimeBodyTest : public testing::TestWithParam<BodyCase> {};

// The whole return value is compared. Taken together, the rows show the rule: skip C-locale
// whitespace, take one optional sign and then the digits, and ignore whatever follows. The result
// is -1 when no digit comes right after that or the value does not fit.
TEST_P(ParseTimeBodyTest, ReadsLeadingDecimalNumber) { EXPECT_EQ(ParseTimeBody(GetParam().body), GetParam().expected); }

// Worked: "12e5" stops at 'e' and gives 12, and "0x1F" reads only the 0. The NUL rows split their
// literals, because "\0456" in one literal would be read as an octal escape. The s suffix keeps
// the NUL inside the std::string, so NulEndsText gives 123 and NulBeforeDigits gives -1.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseTimeBodyTest,
    testing::Values(BodyCase{"Digits", kDigits, kTime}, BodyCase{"LeadingSpaceAndTab", "  \t123", 123},
                    BodyCase{"EveryCLocaleSpace", " \t\n\v\f\r123", 123}, BodyCase{"PlusSign", "+123", 123},
                    BodyCase{"TrailingCrLf", "123\r\n", 123}, BodyCase{"TrailingFraction", "123.456", 123},
                    BodyCase{"TrailingWord", "123 ms", 123},
                    BodyCase{"NulEndsText",
                             "123\0"s
                             "456",
                             123},
                    BodyCase{"NulBeforeDigits",
                             "\0"s
                             "123",
                             -1},
                    BodyCase{"LeadingZeros", "000000000000000000000000123", 123},
                    BodyCase{"HexPrefixReadsZero", "0x1F", 0}, BodyCase{"ExponentStopsAtE", "12e5", 12},
                    BodyCase{"Zero", "0", 0}, BodyCase{"NegativeKept", "-5", -5}, BodyCase{"MinusOneKept", "-1", -1},
                    BodyCase{"Largest", "9223372036854775807", kMax},
                    BodyCase{"Smallest", "-9223372036854775808", kMin},
                    BodyCase{"JustAboveLargest", "9223372036854775808", -1},
                    BodyCase{"JustBelowSmallest", "-9223372036854775809", -1},
                    BodyCase{"FarTooLong", "99999999999999999999999999 ", -1}, BodyCase{"Empty", "", -1},
                    BodyCase{"OnlySpace", " \n", -1}, BodyCase{"Word", "time", -1}, BodyCase{"SignAlone", "+", -1},
                    BodyCase{"TwoSigns", "+-5", -1}, BodyCase{"SpaceAfterSign", "- 5", -1},
                    BodyCase{"NonBreakingSpaceIsNotSpace",
                             "\xC2\xA0"
                             "5",
                             -1},
                    BodyCase{"Fraction", ".5", -1}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// ---- Helpers for the exchanges over TLS ----

std::string CertsDir() {
  // TEMPOVAR_TEST_CERTS overrides the directory; otherwise the relative "certs" is resolved
  // against the working directory.
  const char* dir = std::getenv("TEMPOVAR_TEST_CERTS");
  return dir != nullptr ? dir : "certs";
}

// certName selects the pair <name>.crt and <name>.key in that directory. The tests use good,
// self-signed, expired and wrong-host. All other options keep their defaults.
TlsServerOptions ServerWith(const std::string& certName) {
  TlsServerOptions options;
  options.certFile = CertsDir() + "/" + certName + ".crt";
  options.keyFile = CertsDir() + "/" + certName + ".key";
  return options;
}

// A client as the program makes it, for the server's free port on loopback.
std::shared_ptr<httplib::Client> ClientFor(const TlsServer& server) {
  // The client names "localhost", so the certificate is checked against that name; the wrong-host
  // certificate is expected to fail this check.
  return std::make_shared<httplib::Client>("https://localhost:" + std::to_string(server.Port()), "", "");
}

// Keeps only the time and drops any reason.
EpochMs FetchFrom(const TlsServer& server) { return FetchServerTimeMs(*ClientFor(server)); }

// How every diagnostic line of a failed query begins.
const std::string kLinePrefix = "tempovar: https://" TEMPOVAR_SERVICE_HOST "/api/public/trading-view/time: ";

std::string Answer(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// In zlib, windowBits 15 gives the zlib wrapper (the deflate rows) and 15+16 gives the gzip
// wrapper. The buffer is sized by deflateBound so that one Z_FINISH call can finish, and it is
// then cut to total_out.
std::string Gzip(const std::string& text, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// size goes in as the upper bound of the buffer, and the encoder writes the real compressed size
// back into it, which the resize then uses.
std::string Brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// ---- Answers of a trusted server ----

struct AnswerCase {
  const char* name;
  std::string response;  // "{TARGET}" stands for the port of a second server, a redirect target
  // The query's return value. A parsed number is kept even when it is zero or negative and a
  // reason line is also given; an answer that could not be read gives -1.
  EpochMs expected;
  std::string reason;  // why no time after 1970 came; empty for a time
  // How the server ends the connection after its response. The rows use Notify (the default),
  // Reset and NoNotify, each with the reason it leads to.
  Close close = Close::Notify;
};

// Prints the row name, as for BodyCase.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTest : public testing::TestWithParam<AnswerCase> {};

// Every row: one connection with one request, and nothing else asked for (a
// redirect is never followed, to the same server or to another).
TEST_P(AnswerTest, GivesTimeOrMinusOne) {
  const AnswerCase& c = GetParam();
  // A second server exists only so redirect rows have a real target. It is built first so its port
  // is known before the response text is finished, and it must record no connection at the end.
  TlsServer target(ServerWith("good"));
  TlsServerOptions options = ServerWith("good");
  options.close = c.close;
  options.response = c.response;
  const std::string port = std::to_string(target.Port());
  // Replaces each 8-character "{TARGET}" with the port. The search starts over each time, and it
  // ends because port digits never form the placeholder.
  for (std::size_t at; (at = options.response->find("{TARGET}")) != std::string::npos;) {
    options.response->replace(at, 8, port);
  }
  // Built only after the response text is final.
  TlsServer server(options);

  // As the window asks: a failure hands over one line naming its reason, a time nothing.
  std::vector<std::string> lines;
  // The callable takes stampedAt by reference; each diagnostic line goes to the sink, which
  // collects it here.
  const auto query = TimeQueryOn(ClientFor(server), [&](std::string_view line) { lines.emplace_back(line); });
  // Starts at -1, so a query that never stamps fails the range checks below.
  std::int64_t stampedAt = -1;
  // before and after bracket the call on the same monotonic clock the stamp uses.
  const std::int64_t before = MonotonicMs();
  EXPECT_EQ(query(stampedAt), c.expected);
  const std::int64_t after = MonotonicMs();
  // The time and the lines are checked separately: NegativeKept returns -5 and still gives its
  // line.
  if (c.reason.empty()) {
    EXPECT_THAT(lines, testing::IsEmpty());
    // A time is tied to a moment inside the query.
    EXPECT_GE(stampedAt, before);
    EXPECT_LE(stampedAt, after);
  } else {
    EXPECT_THAT(lines, testing::ElementsAre(kLinePrefix + c.reason));
  }
  // Waits up to 10 s for one finished connection, so the server's record is complete before it is
  // read.
  ASSERT_TRUE(server.WaitForFinished(1, seconds(10)));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  // Only the request line is checked here; WireTest checks the full bytes.
  EXPECT_TRUE(connections[0].request.starts_with("GET /api/public/trading-view/time HTTP/1.1\r\n"));
  EXPECT_TRUE(target.Connections().empty());
}

const std::string k200 = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = k200 + "Transfer-Encoding: chunked\r\n\r\n";
// 65536 - 13 = 65523 spaces, so the 13 digits end exactly on byte 65536.
const std::string kSpaces(64 * 1024 - 13, ' ');  // kDigits after these end the body's kept part
// 1 << 20 = 1048576 bytes, which is 100000 in hex, the chunk size the chunked megabyte row
// declares.
const std::string kMegabyte(1 << 20, 'x');

// Distinct headers X-Line-0, X-Line-1 and so on; 99 of them are accepted and 100 are rejected.
std::string HeaderLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-Line-" + std::to_string(i) + ": x\r\n";
  return lines;
}

// Worked: LongestHeaderLine is "X-A: " plus 8185 bytes, 8192 with CR LF, and is read. One byte
// more is too long. Chunk sizes are hex: 4 and 9 carry "1623" and "761107999", and d carries 13
// digits. ZeroKept shows that CR and LF appear as \x0D\x0A in the line. A 100 Continue head is
// skipped, but a 103 head is reported as the status. A number that touches byte 65536 with no byte
// after it inside the kept part counts as running past it.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    testing::Values(
        AnswerCase{"Plain", Answer(k200, kDigits), kTime, ""},
        AnswerCase{"NegativeKept", Answer(k200, "-5"), -5, "body \"-5\" is not a time after 1970"},
        AnswerCase{"ZeroKept", Answer(k200, "0\r\n"), 0, "body \"0\\x0D\\x0A\" is not a time after 1970"},
        AnswerCase{"EmptyBody", Answer(k200, ""), -1, "body \"\" is not a time after 1970"},
        AnswerCase{"InterimContinueSkipped", "HTTP/1.1 100 Continue\r\n\r\n" + Answer(k200, kDigits), kTime, ""},
        AnswerCase{"Http10EndedByClose", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"s + kDigits + "\r\n",
                   kTime, ""},
        AnswerCase{"Chunked", k200 + "Transfer-Encoding: chunked\r\n\r\n4\r\n1623\r\n9\r\n761107999\r\n0\r\n\r\n",
                   kTime, ""},
        AnswerCase{"ChunkedAnyCase", k200 + "transfer-encoding: Chunked\r\n\r\nd\r\n1623761107999\r\n0\r\n\r\n", kTime,
                   ""},
        AnswerCase{"MalformedChunk", k200 + "Transfer-Encoding: chunked\r\n\r\nzz\r\n123\r\n0\r\n\r\n", -1,
                   "answer not read: malformed chunk size line"},
        AnswerCase{"BodyShorterThanLength", k200 + "Content-Length: 20\r\n\r\n" + kDigits, -1,
                   "answer not read: body ended before its length"},
        AnswerCase{"ClosedInHeaders", k200 + "Content-Len", -1, "answer not read: connection broken", Close::Reset},
        AnswerCase{"ResetAfterLength", k200 + "Content-Length: 20\r\n\r\n" + kDigits, -1,
                   "answer not read: connection broken", Close::Reset},
        // Framing, strictly: a body is whole only where its framing ends it.
        AnswerCase{"ChunkLongerThanItsSize", kChunked + "3\r\n1623761107999\r\n0\r\n\r\n", -1,
                   "answer not read: chunk data not followed by CR LF"},
        AnswerCase{"ChunkCutAfterItsData", kChunked + "3\r\n162", -1,
                   "answer not read: connection ended inside a line"},
        AnswerCase{"ChunkCutAfterItsCr", kChunked + "3\r\n162\r", -1,
                   "answer not read: connection ended inside a line"},
        AnswerCase{"ChunksWithoutLastChunk", kChunked + "d\r\n1623761107999\r\n", -1,
                   "answer not read: connection ended inside a line"},
        AnswerCase{"LastChunkWithoutEmptyLine", kChunked + "d\r\n1623761107999\r\n0\r\n", -1,
                   "answer not read: connection ended inside a line"},
        AnswerCase{"ChunkExtensionsIgnored", kChunked + "d;a=1;b=\"x y\"\r\n1623761107999\r\n0;c\r\n\r\n", kTime, ""},
        AnswerCase{"ChunkTrailerSkipped", kChunked + "d\r\n1623761107999\r\n0\r\nX-Trailer: t\r\n\r\n", kTime, ""},
        AnswerCase{"ChunkSizeWithSpaceInside", kChunked + "d 1\r\n1623761107999\r\n0\r\n\r\n", -1,
                   "answer not read: malformed chunk size line"},
        AnswerCase{"CloseDelimitedCutWithoutCloseNotify", k200 + "\r\n16237", -1,
                   "answer not read: connection ended without TLS close_notify", Close::NoNotify},
        AnswerCase{"CloseDelimitedWholeWithoutCloseNotify", k200 + "\r\n" + kDigits, -1,
                   "answer not read: connection ended without TLS close_notify", Close::NoNotify},
        AnswerCase{"LengthWholeWithoutCloseNotify", Answer(k200, kDigits), kTime, "", Close::NoNotify},
        AnswerCase{"ChunksWholeWithoutCloseNotify", kChunked + "d\r\n1623761107999\r\n0\r\n\r\n", kTime, "",
                   Close::NoNotify},
        AnswerCase{"LengthAndChunked",
                   k200 + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n" + kDigits + "\r\n0\r\n\r\n",
                   -1, "answer not read: Transfer-Encoding beside Content-Length"},
        AnswerCase{"TransferCodingList",
                   k200 + "Transfer-Encoding: gzip, chunked\r\n\r\nd\r\n" + kDigits + "\r\n0\r\n\r\n", -1,
                   "answer not read: Transfer-Encoding other than one chunked"},
        AnswerCase{"TwoEqualLengths", k200 + "Content-Length: 13\r\nContent-Length: 13\r\n\r\n" + kDigits, -1,
                   "answer not read: malformed Content-Length"},
        AnswerCase{"LengthWithSign", k200 + "Content-Length: +13\r\n\r\n" + kDigits, -1,
                   "answer not read: malformed Content-Length"},
        AnswerCase{"LengthWithSpacesAround", k200 + "Content-Length: \t13 \r\n\r\n" + kDigits, kTime, ""},
        // The head, strictly.
        AnswerCase{"StatusLineWithoutReason", Answer("HTTP/1.1 200\r\n", kDigits), kTime, ""},
        AnswerCase{"BareLfLineEnds", "HTTP/1.1 200 OK\nContent-Length: 13\n\n"s + kDigits, -1,
                   "answer not read: malformed status line"},
        AnswerCase{"HeaderLineWithoutColon", Answer(k200 + "Broken\r\n", kDigits), -1,
                   "answer not read: malformed header line"},
        AnswerCase{"FoldedHeaderLine", Answer(k200 + "X-A: b\r\n c\r\n", kDigits), -1,
                   "answer not read: malformed header line"},
        AnswerCase{"SpaceBeforeColon", Answer(k200 + "X-A : b\r\n", kDigits), -1,
                   "answer not read: malformed header line"},
        AnswerCase{"EncodedValueTakenAsItIs",
                   k200 + "Transfer-Encoding: %63hunked\r\n\r\nd\r\n" + kDigits + "\r\n0\r\n\r\n", -1,
                   "answer not read: Transfer-Encoding other than one chunked"},
        AnswerCase{"LongestHeaderLine", Answer(k200 + "X-A: " + std::string(8192 - 7, 'a') + "\r\n", kDigits), kTime,
                   ""},
        AnswerCase{"HeaderLineTooLong", Answer(k200 + "X-A: " + std::string(8192 - 6, 'a') + "\r\n", kDigits), -1,
                   "answer not read: line longer than the limit"},
        AnswerCase{"MostHeaderLines", Answer(k200 + HeaderLines(99), kDigits), kTime, ""},
        AnswerCase{"TooManyHeaderLines", Answer(k200 + HeaderLines(100), kDigits), -1,
                   "answer not read: too many header lines"},
        AnswerCase{"InterimContinueWithHeader", "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n" + Answer(k200, kDigits),
                   kTime, ""},
        AnswerCase{"InterimContinueWithoutEmptyLine", "HTTP/1.1 100 Continue\r\n" + Answer(k200, kDigits), -1,
                   "answer not read: malformed header line"},
        AnswerCase{"OtherInterimStatus", "HTTP/1.1 103 Early Hints\r\n\r\n" + Answer(k200, kDigits), -1,
                   "status 103 Early Hints"},
        // Only the body's first 64 KiB are kept; the rest is read and dropped.
        AnswerCase{"MegabyteAfterTimeWithLength", Answer(k200, kDigits + kMegabyte), kTime, ""},
        AnswerCase{"MegabyteAfterTimeChunked",
                   kChunked + "d\r\n" + kDigits + "\r\n100000\r\n" + kMegabyte + "\r\n0\r\n\r\n", kTime, ""},
        AnswerCase{"MegabyteAfterTimeUntilClose", k200 + "\r\n" + kDigits + kMegabyte, kTime, ""},
        AnswerCase{"NumberEndingTheKeptPart", Answer(k200, kSpaces + kDigits), kTime, ""},
        AnswerCase{"NumberRunningPastTheKeptPart", Answer(k200, kSpaces + "1" + kDigits), -1,
                   "number runs past the body's first 64 KiB"},
        AnswerCase{"NumberReachingTheKeptPartsEnd", Answer(k200, kSpaces + kDigits + " "), -1,
                   "number runs past the body's first 64 KiB"},
        AnswerCase{"OtherStatusLine", Answer("HTTP/2 200\r\n", kDigits), -1, "answer not read: malformed status line"},
        AnswerCase{"Status000", Answer("HTTP/1.1 000 \r\n", kDigits), -1, "status 000"},
        AnswerCase{"Status204", "HTTP/1.1 204 No Content\r\n\r\n", -1, "status 204 No Content"},
        AnswerCase{"Status301",
                   Answer("HTTP/1.1 301 Moved Permanently\r\nLocation: "
                          "https://localhost:{TARGET}/api/public/trading-view/time\r\n",
                          kDigits),
                   -1, "status 301 Moved Permanently"},
        AnswerCase{"Status302", Answer("HTTP/1.1 302 Found\r\nLocation: /api/public/trading-view/time\r\n", kDigits),
                   -1, "status 302 Found"},
        AnswerCase{"Status404", Answer("HTTP/1.1 404 Not Found\r\n", kDigits), -1, "status 404 Not Found"},
        AnswerCase{"Status500", Answer("HTTP/1.1 500 Internal Server Error\r\n", kDigits), -1,
                   "status 500 Internal Server Error"},
        AnswerCase{"GzipCompressed", Answer(k200 + "Content-Encoding: gzip\r\n", Gzip(kDigits, 15 + 16)), -1,
                   "compressed answer (Content-Encoding: gzip)"},
        AnswerCase{"DeflateCompressed", Answer(k200 + "Content-Encoding: deflate\r\n", Gzip(kDigits, 15)), -1,
                   "compressed answer (Content-Encoding: deflate)"},
        AnswerCase{"BrotliCompressed", Answer(k200 + "Content-Encoding: br\r\n", Brotli(kDigits)), -1,
                   "compressed answer (Content-Encoding: br)"},
        AnswerCase{"GzipLabelPlainDigits", Answer(k200 + "Content-Encoding: gzip\r\n", kDigits), -1,
                   "compressed answer (Content-Encoding: gzip)"},
        AnswerCase{"DeflateLabelPlainDigits", Answer(k200 + "Content-Encoding: deflate\r\n", kDigits), -1,
                   "compressed answer (Content-Encoding: deflate)"},
        AnswerCase{"BrLabelPlainDigits", Answer(k200 + "Content-Encoding: br\r\n", kDigits), -1,
                   "compressed answer (Content-Encoding: br)"},
        AnswerCase{"XGzip", Answer(k200 + "Content-Encoding: x-gzip\r\n", kDigits), -1,
                   "compressed answer (Content-Encoding: x-gzip)"},
        AnswerCase{"GzipThenIdentity", Answer(k200 + "Content-Encoding: gzip, identity\r\n", kDigits), -1,
                   "compressed answer (Content-Encoding: gzip, identity)"},
        AnswerCase{"UpperCaseGzip", Answer(k200 + "content-encoding: GZIP\r\n", kDigits), -1,
                   "compressed answer (Content-Encoding: GZIP)"},
        AnswerCase{"SecondEncodingHeader",
                   Answer(k200 + "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n", kDigits), -1,
                   "compressed answer (Content-Encoding: gzip)"},
        AnswerCase{"IdentityEncoding", Answer(k200 + "Content-Encoding: identity\r\n", kDigits), kTime, ""}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// ---- Certificates ----

TEST(CertificateTest, TrustedServerGivesItsTime) {
  // No response option is set, so the server answers with its own clock.
  TlsServer server(ServerWith("good"));
  // Read in milliseconds on the same wall clock as the answer; the upper bound of 60 s leaves room
  // for a slow handshake.
  const EpochMs before =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const EpochMs got = FetchFrom(server);
  // The default answer is the server's clock, which is ours.
  EXPECT_GE(got, before);
  EXPECT_LT(got, before + 60'000);
}

struct CertificateCase {
  const char* cert;
  // The full expected reason, or only its start when reasonEnd is set, because the middle holds
  // the clock reading at query time.
  const char* reason;
  const char* reasonEnd = "";  // where the reason names the moment of the query, its end after it
};

class BadCertificateTest : public testing::TestWithParam<CertificateCase> {};

TEST_P(BadCertificateTest, FailsBeforeAnyRequestByte) {
  TlsServer server(ServerWith(GetParam().cert));
  // QueryServerTime returns the time and the reason together instead of passing a line to a sink.
  const TimeQueryResult got = QueryServerTime(*ClientFor(server));
  EXPECT_EQ(got.time, -1);
  // An empty reasonEnd selects an exact comparison.
  if (*GetParam().reasonEnd == '\0') {
    EXPECT_EQ(got.reason, GetParam().reason);
  } else {
    EXPECT_THAT(got.reason, testing::StartsWith(GetParam().reason));
    EXPECT_THAT(got.reason, testing::EndsWith(GetParam().reasonEnd));
  }
  ASSERT_TRUE(server.WaitForFinished(1, seconds(10)));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  // An empty request shows the failure came during the handshake, before any HTTP byte was sent.
  EXPECT_EQ(connections[0].request, "");
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, BadCertificateTest,
    testing::Values(CertificateCase{"self-signed", "certificate verify failed: self-signed certificate"},
                    CertificateCase{"expired",
                                    "certificate verify failed: the service's certificate has expired at the "
                                    "computer's clock (it ended 2020-02-01 00:00:00 UTC, the clock reads ",
                                    " UTC): if the computer's date is wrong, set it roughly by hand and run the "
                                    "program again"},
                    CertificateCase{"wrong-host", "certificate verify failed: certificate does not name the host"}),
    [](const testing::TestParamInfo<CertificateCase>& info) {
      // Parameter names allow no dash, so "self-signed" becomes "selfsigned".
      std::string name = info.param.cert;
      std::erase(name, '-');
      return name;
    });

// No server at all: the port is closed.
TEST(TransportTest, ClosedPortSaysItCouldNotConnect) {
  // Set inside the block below from a server that is then destroyed, so the port no longer has a
  // listener.
  std::uint16_t port;
  {
    TlsServer gone(ServerWith("good"));
    port = gone.Port();
  }
  // Built directly, since no TlsServer exists for ClientFor.
  httplib::Client client("https://localhost:" + std::to_string(port), "", "");
  const TimeQueryResult got = QueryServerTime(client);
  EXPECT_EQ(got.time, -1);
  EXPECT_EQ(got.reason, "could not connect");
}

// A server that speaks no TLS: the handshake's own error is named.
TEST(TransportTest, PlainHttpServerFailsTheHandshake) {
  // A plain HTTP server with no TLS. bind_to_any_port picks a free port on 127.0.0.1.
  // listen_after_bind blocks, so it runs on its own thread until stop, which comes only after the
  // query.
  httplib::Server plain;
  plain.Get("/api/public/trading-view/time",
            [](const httplib::Request&, httplib::Response& res) { res.set_content(kDigits, "text/plain"); });
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  httplib::Client client("https://localhost:" + std::to_string(port), "", "");
  const TimeQueryResult got = QueryServerTime(client);
  plain.stop();
  serving.join();
  EXPECT_EQ(got.time, -1);
  EXPECT_EQ(got.reason, "TLS handshake failed: wrong version number");
}

// ---- Servers that stop answering (slow: run as tests of their own) ----

TEST(SlowServerTest, SilenceAfterHandshakeGivesMinusOneAfterReadLimit) {
  // With this stall the server finishes the handshake and then sends nothing.
  TlsServerOptions options = ServerWith("good");
  options.stall = Stall::AfterHandshake;
  TlsServer server(options);

  const auto start = std::chrono::steady_clock::now();
  const TimeQueryResult got = QueryServerTime(*ClientFor(server));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.time, -1);
  EXPECT_EQ(got.reason, "answer not read: no data within the read limit");
  // The read limit is 5 s: not given up early, and not held much longer.
  EXPECT_GE(waited, milliseconds(4500));
  EXPECT_LT(waited, seconds(30));
  // The request was sent, so the wait was on the answer, not on the handshake.
  EXPECT_FALSE(server.Connections().at(0).request.empty());
}

TEST(SlowServerTest, UnansweredHandshakeIsStillPendingAfterTenSeconds) {
  TlsServerOptions options = ServerWith("good");
  // With this stall the server accepts the connection but never answers the handshake.
  options.stall = Stall::BeforeHandshake;
  TlsServer server(options);

  // The query runs on a thread of its own that owns its client, so the test
  // never waits on it longer than it decides to.
  std::packaged_task<EpochMs()> query([port = server.Port()] {
    httplib::Client client("https://localhost:" + std::to_string(port), "", "");
    return FetchServerTimeMs(client);
  });
  std::future<EpochMs> result = query.get_future();
  std::thread worker(std::move(query));

  // The query must still be pending after 10 s; nothing ends a stalled handshake by itself before
  // then.
  EXPECT_EQ(result.wait_for(seconds(10)), std::future_status::timeout);
  // Closing the connection ends the handshake, and the query with it.
  server.Stop();
  const bool ended = result.wait_for(seconds(30)) == std::future_status::ready;
  if (ended) {
    worker.join();
  } else {
    worker.detach();  // still stuck: leave it, and fail
  }
  // Checked only after join or detach, because destroying a joinable std::thread calls
  // std::terminate.
  ASSERT_TRUE(ended);
  EXPECT_EQ(result.get(), -1);
}

// ---- The request byte for byte, on port 443 of the configured host ----

// Needs the private namespace of tests/support/run-isolated.sh, where the
// configured host is 127.0.0.1 and port 443 is free.
TEST(WireTest, RequestAndServerNameAreExact) {
  // Skipped unless TEMPOVAR_TEST_ISOLATED is set.
  if (std::getenv("TEMPOVAR_TEST_ISOLATED") == nullptr) GTEST_SKIP() << "runs only in the isolated namespace";
  TlsServerOptions options = ServerWith("good");
  options.port = 443;
  options.response = Answer(k200, kDigits);
  TlsServer server(options);

  // Built from TIME_SERVICE_BASE as the program does, so the connection goes wherever that base
  // leads.
  httplib::Client client(TIME_SERVICE_BASE, "", "");
  EXPECT_EQ(FetchServerTimeMs(client), kTime);

  ASSERT_TRUE(server.WaitForFinished(1, seconds(10)));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  // The TLS server name must be the configured host.
  EXPECT_EQ(connections[0].sni, TEMPOVAR_SERVICE_HOST);
  // Exact bytes: only these headers, in this order, with nothing after the empty line.
  EXPECT_EQ(connections[0].request,
            "GET /api/public/trading-view/time HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Connection: close\r\n"
            "Host: " TEMPOVAR_SERVICE_HOST
            "\r\n"
            "User-Agent: cpp-httplib/0.7\r\n"
            "\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Called once, before gtest starts, so its process-wide setting holds for every connection the
  // tests open and cut.
  platform::IgnoreSigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
