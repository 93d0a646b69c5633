#include "linux_clock_backend.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr const char* ZONE_DIRECTORY = "/usr/share/zoneinfo/";

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Makes the renames in `directory` durable; best effort.
void SyncDirectory(const fs::path& directory) {
  FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

// The content of `path`; nullopt with `error` 0 when it does not exist.
std::optional<std::string> ReadWholeFile(const fs::path& path, int& error) {
  error = 0;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) error = errno;
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// Replaces `path` with a file holding `content` (mode 0644): written to a
// temporary file in the same directory, then renamed over it.
std::string ReplaceFile(const fs::path& path, const std::string& content) {
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return Reason("cannot write " + path.string(), errno);
  const char* data = content.data();
  std::size_t left = content.size();
  int error = 0;
  while (left > 0 && error == 0) {
    ssize_t n = write(fd.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
    } else {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (error == 0 && fchmod(fd.get(), 0644) != 0) error = errno;
  if (error == 0 && fsync(fd.get()) != 0) error = errno;
  if (error == 0 && close(fd.release()) != 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return Reason("cannot write " + path.string(), error);
  }
  SyncDirectory(path.parent_path());
  return {};
}

// Replaces `path` with a symbolic link to `target`: made under a temporary
// name in the same directory, then renamed over it.
std::string ReplaceSymlink(const fs::path& path, const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) +
                                               "." + std::to_string(attempt));
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return Reason("cannot replace " + path.string(), errno);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
      int error = errno;
      unlink(temporary.c_str());
      return Reason("cannot replace " + path.string(), error);
    }
    SyncDirectory(path.parent_path());
    return {};
  }
  return "cannot replace " + path.string() + ": no free temporary name";
}

}  // namespace

LinuxClockBackend::LinuxClockBackend(fs::path root, std::string rtcDevice, std::string adjtimePath,
                                     std::function<void(const std::string&)> warn)
    : root_(std::move(root)),
      rtcDevice_(std::move(rtcDevice)),
      adjtimePath_(std::move(adjtimePath)),
      warn_(std::move(warn)) {}

timespec LinuxClockBackend::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::string LinuxClockBackend::SetClock(const timespec& utc) {
  if (clock_settime(CLOCK_REALTIME, &utc) != 0) {
    const int error = errno;
    std::string reason = Reason("cannot set the clock", error);
    if (error == EPERM) reason += " (administrator rights are needed)";
    return reason;
  }
  // So that the correction survives a restart; the system clock is set already.
  std::string problem = WriteHardwareClock(rtcDevice_, utc.tv_sec, HardwareClockKeepsLocalTime(adjtimePath_));
  if (!problem.empty() && warn_) warn_("warning: the hardware clock was not set: " + problem);
  return {};
}

std::string LinuxClockBackend::SetZone(const std::string& ianaZone) {
  if (!IsSafeZoneName(ianaZone)) return "not a time zone name: " + ianaZone;
  const fs::path zoneFile = root_ / fs::path(ZONE_DIRECTORY).relative_path() / ianaZone;
  struct stat info {};
  if (stat(zoneFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return "no zone file for " + ianaZone + " (" + zoneFile.string() + ")";
  }
  const fs::path timezone = root_ / "etc" / "timezone";
  const fs::path localtime = root_ / "etc" / "localtime";

  int error = 0;
  const std::optional<std::string> previous = ReadWholeFile(timezone, error);
  if (error != 0) return Reason("cannot read " + timezone.string(), error);

  std::string problem = ReplaceFile(timezone, ianaZone + "\n");
  if (!problem.empty()) return problem;
  problem = ReplaceSymlink(localtime, ZONE_DIRECTORY + ianaZone);
  if (problem.empty()) return {};

  // Put the first file back, so that the two never disagree.
  std::string restored;
  if (previous) {
    restored = ReplaceFile(timezone, *previous);
  } else if (unlink(timezone.c_str()) != 0) {
    restored = Reason("cannot remove " + timezone.string(), errno);
  }
  if (!restored.empty()) problem += "; and " + restored;
  return problem;
}

bool HardwareClockKeepsLocalTime(const std::string& adjtimePath) {
  std::ifstream file(adjtimePath);
  std::string line;
  for (int i = 0; i < 3; ++i) {
    if (!std::getline(file, line)) return false;
  }
  return line == "LOCAL";
}

std::string WriteHardwareClock(const std::string& device, std::time_t utc, bool local) {
  std::tm t{};
  if ((local ? localtime_r(&utc, &t) : gmtime_r(&utc, &t)) == nullptr) return "the time cannot be converted";
  rtc_time value{};
  value.tm_sec = t.tm_sec;
  value.tm_min = t.tm_min;
  value.tm_hour = t.tm_hour;
  value.tm_mday = t.tm_mday;
  value.tm_mon = t.tm_mon;
  value.tm_year = t.tm_year;
  value.tm_wday = t.tm_wday;
  value.tm_yday = t.tm_yday;
  value.tm_isdst = 0;
  FileDescriptor fd(open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Reason(device, errno);
  if (ioctl(fd.get(), RTC_SET_TIME, &value) != 0) return Reason(device, errno);
  return {};
}

bool IsSafeZoneName(const std::string& ianaZone) {
  if (ianaZone.empty() || ianaZone.size() > 128) return false;
  std::istringstream parts(ianaZone);
  std::string part;
  std::size_t length = 0;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '+';
      if (!ok) return false;
    }
    length += part.size() + 1;
  }
  return length == ianaZone.size() + 1;  // no "/" at the end
}
