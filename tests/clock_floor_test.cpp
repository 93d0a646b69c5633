// The client with the computer's clock far off, faked by libfaketime for the
// client alone: the test (with the real clock) makes the chains relative to
// the program's date and serves them; each query runs in a child process of
// this binary (--query URL) under libfaketime, with the monotonic clocks left
// real.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "process_setup.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"
#include "time_floor.h"
#include "time_service.h"

using std::chrono::seconds;
using testsupport::TlsServer;
using testsupport::TlsServerOptions;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kYear = 365 * kDay;
constexpr const char* kLibFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::int64_t RealNow() { return std::chrono::system_clock::now().time_since_epoch() / seconds(1); }

// ---- Certificates made now, with the dates each row needs ----

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

struct Issued {
  Cert cert{nullptr, X509_free};
  Key key{nullptr, EVP_PKEY_free};
};

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate valid from `from` to `until` (seconds since 1970): a CA when
// `dnsName` is empty, else a TLS server's for that name; signed by `issuer`,
// or by itself.
Issued Make(const std::string& cn, const std::string& dnsName, std::int64_t from, std::int64_t until,
            const Issued* issuer) {
  static long serial = 1;
  Issued made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.cert.reset(X509_new());
  X509* cert = made.cert.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(from));
  ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(until));
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  X509_set_pubkey(cert, made.key.get());
  if (dnsName.empty()) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert, signer, NID_subject_alt_name, ("DNS:" + dnsName).c_str());
  }
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, issuer != nullptr ? issuer->key.get() : made.key.get(), EVP_sha256());
  return made;
}

void WritePem(const std::filesystem::path& path, const std::vector<const Issued*>& certs, const Issued* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  for (const Issued* c : certs) PEM_write_X509(file, c->cert.get());
  if (key != nullptr) PEM_write_PrivateKey(file, key->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

// ---- The rows ----

// Which chain the server presents.
enum class Chain {
  Current,              // issued a month ago for a year, from a trusted root through an intermediate
  Expired,              // ended a year ago
  NotYetValid,          // begins in a year
  EndedBeforeFloor,     // from 3 years to 1 year before the program's date
  OldKey,               // from 12 years to 1 year before the program's date
  EndedBefore2010,      // from 2005 to 2008
  OtherName,            // current, for another name
  UntrustedRoot,        // current, from a root the client does not trust
  MissingIntermediate,  // current, sent without its intermediate
};

struct Instant {  // seconds since 1970, from what the row is relative to
  enum Base { Absolute, Now, Floor } base;
  std::int64_t offset;
  std::int64_t At(std::int64_t now) const { return offset + (base == Now ? now : base == Floor ? TIME_FLOOR_S : 0); }
};

struct FloorCase {
  const char* name;
  Instant clock;  // the computer's clock, as the client sees it
  Chain chain;
  std::optional<Instant> stated;  // the service's time; none: the server's real clock
  const char* reason;             // empty: the service's time comes
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

constexpr Instant k2010{Instant::Absolute, 1262304000};  // 2010-01-01 00:00:00 UTC
constexpr Instant kNow{Instant::Now, 0};

const char* const kExpiredAtClock =
    "certificate verify failed: the service's certificate has expired at the computer's clock (it ended ";
const char* const kBeforeFloor = ") is before this program's date (";

struct Certificates {
  TempDir dir;
  std::int64_t now = RealNow();
  Issued root = Make("Tempovar Floor Test Root", "", now - 20 * kYear, now + 20 * kYear, nullptr);
  Issued intermediate = Make("Tempovar Floor Test Intermediate", "", now - 20 * kYear, now + 20 * kYear, &root);
  Issued otherRoot = Make("Tempovar Floor Test Other Root", "", now - 20 * kYear, now + 20 * kYear, nullptr);

  Certificates() { WritePem(dir / "roots.crt", {&root}, nullptr); }

  // The chain's file (certificates then key) for the server.
  std::filesystem::path Serve(Chain chain) {
    const std::int64_t floor = TIME_FLOOR_S;
    const auto leaf = [&](std::int64_t from, std::int64_t until, const char* name = "localhost",
                          const Issued* issuer = nullptr) {
      return Make(name, name, from, until, issuer != nullptr ? issuer : &intermediate);
    };
    const std::filesystem::path file = dir / ("chain-" + std::to_string(static_cast<int>(chain)) + ".pem");
    const auto write = [&](const Issued& server, std::vector<const Issued*> rest) {
      rest.insert(rest.begin(), &server);
      WritePem(file, rest, &server);
    };
    switch (chain) {
      case Chain::Current:
        write(leaf(now - 30 * kDay, now + 335 * kDay), {&intermediate});
        break;
      case Chain::Expired:
        write(leaf(now - 2 * kYear, now - kYear), {&intermediate});
        break;
      case Chain::NotYetValid:
        write(leaf(now + kYear, now + 2 * kYear), {&intermediate});
        break;
      case Chain::EndedBeforeFloor:
        write(leaf(floor - 3 * kYear, floor - kYear), {&intermediate});
        break;
      case Chain::OldKey:
        write(leaf(floor - 12 * kYear, floor - kYear), {&intermediate});
        break;
      case Chain::EndedBefore2010:
        write(leaf(1104537600, 1199145600), {&intermediate});
        break;
      case Chain::OtherName:
        write(leaf(now - 30 * kDay, now + 335 * kDay, "other.invalid"), {&intermediate});
        break;
      case Chain::UntrustedRoot:
        write(leaf(now - 30 * kDay, now + 335 * kDay, "localhost", &otherRoot), {&otherRoot});
        break;
      case Chain::MissingIntermediate:
        write(leaf(now - 30 * kDay, now + 335 * kDay), {});
        break;
    }
    return file;
  }
};

Certificates& Certs() {
  static Certificates certs;
  return certs;
}

struct QueryOutcome {
  EpochMs time = -1;
  std::string reason;
};

// One query of `url` by a child process whose clock reads `clock` and ticks on.
QueryOutcome QueryWithClockAt(const std::string& url, std::int64_t clock) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {-1, "readlink failed"};
  self[length] = '\0';
  const std::int64_t offset = clock - RealNow();
  // libfaketime: the wall clock at an offset in seconds, the monotonic clocks
  // real. Preloaded, it comes before AddressSanitizer's runtime in an
  // instrumented build, which then has to be told that this is meant.
  const std::string command =
      "timeout 60 env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"" +
      std::string(" LD_PRELOAD=") + kLibFaketime + " FAKETIME=" + (offset >= 0 ? "+" : "") + std::to_string(offset) +
      " DONT_FAKE_MONOTONIC=1 SSL_CERT_FILE=" + (Certs().dir / "roots.crt").string() +
      " SSL_CERT_DIR=" + Certs().dir.path().string() + " '" + self + "' --query '" + url + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return {-1, "popen failed"};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) out.append(buffer, n);
  const int status = pclose(child);
  QueryOutcome outcome;
  const std::size_t lineEnd = out.find('\n');
  if (status != 0 || lineEnd == std::string::npos) return {-1, "child failed (" + std::to_string(status) + "): " + out};
  outcome.time = std::strtoll(out.substr(0, lineEnd).c_str(), nullptr, 10);
  outcome.reason = out.substr(lineEnd + 1);
  if (!outcome.reason.empty() && outcome.reason.back() == '\n') outcome.reason.pop_back();
  return outcome;
}

class ClockFloorTest : public testing::TestWithParam<FloorCase> {
 protected:
  void SetUp() override {
    if (access(kLibFaketime, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed (package libfaketime)";
  }
};

TEST_P(ClockFloorTest, GivesTheServicesTimeOnlyWhenSafe) {
  const FloorCase& c = GetParam();
  Certificates& certs = Certs();
  TlsServerOptions options;
  options.certFile = options.keyFile = certs.Serve(c.chain).string();
  EpochMs statedMs = -1;
  if (c.stated) {
    statedMs = c.stated->At(certs.now) * 1000 + 250;
    const std::string body = std::to_string(statedMs);
    options.response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  TlsServer server(options);

  const EpochMs before = RealNow() * 1000;
  const QueryOutcome got =
      QueryWithClockAt("https://localhost:" + std::to_string(server.Port()), c.clock.At(certs.now));
  const EpochMs after = RealNow() * 1000 + 1000;

  if (std::string(c.reason).empty()) {
    EXPECT_EQ(got.reason, "");
    if (c.stated) {
      EXPECT_EQ(got.time, statedMs);
    } else {
      EXPECT_GE(got.time, before);
      EXPECT_LE(got.time, after);
    }
  } else {
    EXPECT_EQ(got.time, -1);
    EXPECT_THAT(got.reason, testing::HasSubstr(c.reason));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, ClockFloorTest,
    testing::Values(
        // A clock far behind, below the program's date: the service's time comes.
        FloorCase{"Clock2010", k2010, Chain::Current, {}, ""},
        FloorCase{"TenYearsBeforeFloor", {Instant::Floor, -10 * kYear}, Chain::Current, {}, ""},
        FloorCase{"OneYearBeforeFloor", {Instant::Floor, -kYear}, Chain::Current, {}, ""},
        // A clock a little off: as always.
        FloorCase{"OneDayBehind", {Instant::Now, -kDay}, Chain::Current, {}, ""},
        FloorCase{"OneDayAhead", {Instant::Now, kDay}, Chain::Current, {}, ""},
        // A clock far ahead: no time, and the reason says what to do.
        FloorCase{"TwoYearsAhead", {Instant::Now, 2 * kYear}, Chain::Current, {}, kExpiredAtClock},
        FloorCase{"TwoYearsAheadAdvice",
                  {Instant::Now, 2 * kYear},
                  Chain::Current,
                  {},
                  "): if the computer's date is wrong, set it roughly by hand and run the program again"},
        // The clock right: a certificate outside its life gives no time.
        FloorCase{"RightClockExpired", kNow, Chain::Expired, {}, kExpiredAtClock},
        FloorCase{"RightClockNotYetValid",
                  kNow,
                  Chain::NotYetValid,
                  {},
                  "certificate verify failed: certificate is not yet valid"},
        // Below the program's date, none of these gives a time.
        FloorCase{"ChainEndedBeforeFloorStatesItsLife",
                  {Instant::Floor, -10 * kYear},
                  Chain::EndedBeforeFloor,
                  Instant{Instant::Floor, -2 * kYear},
                  "and so is the service's time"},
        FloorCase{"OldKeyValidAtClockStatesTimeBeforeFloor",
                  {Instant::Floor, -10 * kYear},
                  Chain::OldKey,
                  Instant{Instant::Floor, -5 * kYear},
                  "and so is the service's time"},
        FloorCase{"OldKeyStatesTimeAfterFloor",
                  {Instant::Floor, -10 * kYear},
                  Chain::OldKey,
                  Instant{Instant::Floor, kDay},
                  "is not valid at the service's time"},
        FloorCase{"StatedTimePastChainsEnd",
                  {Instant::Floor, -10 * kYear},
                  Chain::Current,
                  Instant{Instant::Now, 2 * kYear},
                  "is not valid at the service's time"},
        FloorCase{"StatedTimeJustBeforeFloor",
                  {Instant::Floor, -10 * kYear},
                  Chain::Current,
                  Instant{Instant::Floor, -1},
                  kBeforeFloor},
        FloorCase{"OtherName",
                  {Instant::Floor, -10 * kYear},
                  Chain::OtherName,
                  {},
                  "certificate verify failed: certificate does not name the host"},
        FloorCase{"UntrustedRoot",
                  {Instant::Floor, -10 * kYear},
                  Chain::UntrustedRoot,
                  {},
                  "certificate verify failed: self-signed certificate in certificate chain"},
        FloorCase{"MissingIntermediate",
                  {Instant::Floor, -10 * kYear},
                  Chain::MissingIntermediate,
                  {},
                  "certificate verify failed: unable to get local issuer certificate"},
        // Below the program's date, an expired certificate stays a failure.
        FloorCase{"ExpiredAtClockBelowFloor", k2010, Chain::EndedBefore2010, {}, kExpiredAtClock}),
    [](const testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

// The child's side: one query, its time on the first line and its reason on the second.
int QueryOnce(const char* url) {
  platform::IgnoreSigpipe();
  httplib::Client client(url, "", "");
  const TimeQueryResult result = QueryServerTime(client);
  std::cout << result.time << "\n" << result.reason << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--query") return QueryOnce(argv[2]);
  platform::IgnoreSigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
