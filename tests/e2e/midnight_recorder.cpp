// The command interpreter of press_midnight.sh (COMSPEC): carries `/c LINE`
// out on the clock that libfaketime gives the window, an offset from this
// machine's clock kept in the file FAKE_OFFSET_FILE ("+SECONDS.FRACTION",
// libfaketime's FAKETIME_TIMESTAMP_FILE), with the interpreter's rules in the
// zone of TZ: `date MM/DD/YY` sets the local date and keeps the running time
// of day, `time HH:MM:SS` sets the local time of day on the current local
// date, the fraction zero; anything else changes nothing. Appends
// "<real seconds> <faked seconds before> <line>" to RECORDER_LOG. The real
// clock is read past libfaketime (the system call itself); nothing here sets
// the machine's clock.
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double RealNow() {
  timespec now{};
  syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const double real = RealNow();
  const char* offsetFile = std::getenv("FAKE_OFFSET_FILE");
  const char* log = std::getenv("RECORDER_LOG");
  if (argc != 3 || std::string(argv[1]) != "/c" || offsetFile == nullptr || log == nullptr) return 3;
  double offset = 0;
  if (FILE* file = std::fopen(offsetFile, "r")) {
    if (std::fscanf(file, "%lf", &offset) != 1) offset = 0;
    std::fclose(file);
  }
  const double faked = real + offset;
  const auto seconds = static_cast<std::time_t>(std::floor(faked));
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::string line = argv[2];
  int a = 0, b = 0, c = 0;
  double set = NAN;
  if (std::sscanf(line.c_str(), "date %d/%d/%d", &a, &b, &c) == 3) {
    local.tm_mon = a - 1;
    local.tm_mday = b;
    local.tm_year = c < 69 ? 100 + c : c;
    local.tm_isdst = -1;
    set = static_cast<double>(std::mktime(&local)) + (faked - static_cast<double>(seconds));
  } else if (std::sscanf(line.c_str(), "time %d:%d:%d", &a, &b, &c) == 3) {
    local.tm_hour = a;
    local.tm_min = b;
    local.tm_sec = c;
    local.tm_isdst = -1;
    set = static_cast<double>(std::mktime(&local));
  }
  if (!std::isnan(set)) {
    const std::string temporary = std::string(offsetFile) + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) return 4;
    // Set as the line ran; the faked clock runs on from there.
    std::fprintf(file, "%+.6f\n", set - real);
    std::fclose(file);
    if (std::rename(temporary.c_str(), offsetFile) != 0) return 4;
  }
  if (FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, "%.6f %.6f %s\n", real, faked, line.c_str());
    std::fclose(file);
  }
  return 0;
}
