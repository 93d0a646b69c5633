#include "linux_clock_backend.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// A file's content and its mode bits.
struct FileCopy {
  std::string content;
  mode_t mode;
};

// The content and mode of `path`; nullopt with `error` 0 when it does not exist.
std::optional<FileCopy> ReadWholeFile(const fs::path& path, int& error) {
  error = 0;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) error = errno;
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  FileCopy copy{{}, static_cast<mode_t>(info.st_mode & 07777)};
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    copy.content.append(buffer, static_cast<std::size_t>(n));
  }
  return copy;
}

// Replaces `path` with a file holding `content` with mode `mode`: written to
// a temporary file in the same directory, then renamed over it.
std::string ReplaceFile(const fs::path& path, const std::string& content, mode_t mode) {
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
  if (error == 0 && fchmod(fd.get(), mode) != 0) error = errno;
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
    fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) + "." +
                                               std::to_string(attempt));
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

// The wall time of `utc` in the zone of the zone file `zoneFile`. TZ names
// the file for the call and is put back after it (tempovar-cmd has one thread).
std::optional<std::tm> WallTimeIn(const fs::path& zoneFile, std::time_t utc) {
  const char* current = std::getenv("TZ");
  const std::optional<std::string> previous = current ? std::optional<std::string>(current) : std::nullopt;
  setenv("TZ", (":" + zoneFile.string()).c_str(), 1);
  tzset();
  std::tm wall{};
  const bool converted = localtime_r(&utc, &wall) != nullptr;
  if (previous) {
    setenv("TZ", previous->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  if (!converted) return std::nullopt;
  return wall;
}

}  // namespace

LinuxClockBackend::LinuxClockBackend(fs::path root, HardwareClock hardwareClock, std::string adjtimePath,
                                     std::function<void(const std::string&)> warn)
    : root_(std::move(root)),
      hardwareClock_(std::move(hardwareClock)),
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
  SetHardwareClock(utc.tv_sec, root_ / "etc" / "localtime");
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
  const std::optional<FileCopy> previous = ReadWholeFile(timezone, error);
  if (error != 0) return Reason("cannot read " + timezone.string(), error);

  std::string problem = ReplaceFile(timezone, ianaZone + "\n", previous ? previous->mode : 0644);
  if (!problem.empty()) return problem;
  problem = ReplaceSymlink(localtime, ZONE_DIRECTORY + ianaZone);
  if (problem.empty()) {
    // A hardware clock kept in local time still shows the old zone's time,
    // which the next start would read as the new zone's.
    if (HardwareClockKeepsLocalTime(adjtimePath_)) SetHardwareClock(Now().tv_sec, zoneFile);
    return {};
  }

  // Put the first file back, so that the two never disagree.
  std::string restored;
  if (previous) {
    restored = ReplaceFile(timezone, previous->content, previous->mode);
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

void LinuxClockBackend::SetHardwareClock(std::time_t utc, const fs::path& zoneFile) {
  std::optional<std::tm> wall;
  if (HardwareClockKeepsLocalTime(adjtimePath_)) {
    wall = WallTimeIn(zoneFile, utc);
  } else {
    std::tm t{};
    if (gmtime_r(&utc, &t) != nullptr) wall = t;
  }
  std::string problem = wall ? hardwareClock_(*wall) : "the time cannot be converted";
  if (!problem.empty() && warn_) warn_("warning: the hardware clock was not set: " + problem);
}

HardwareClock RtcDevice(std::string device) {
  return [device = std::move(device)](const std::tm& wall) -> std::string {
    rtc_time value{};
    value.tm_sec = wall.tm_sec;
    value.tm_min = wall.tm_min;
    value.tm_hour = wall.tm_hour;
    value.tm_mday = wall.tm_mday;
    value.tm_mon = wall.tm_mon;
    value.tm_year = wall.tm_year;
    value.tm_wday = wall.tm_wday;
    value.tm_yday = wall.tm_yday;
    value.tm_isdst = 0;
    FileDescriptor fd(open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Reason(device, errno);
    if (ioctl(fd.get(), RTC_SET_TIME, &value) != 0) return Reason(device, errno);
    return {};
  };
}

bool IsSafeZoneName(const std::string& ianaZone) {
  if (ianaZone.empty() || ianaZone.size() > 128) return false;
  std::istringstream parts(ianaZone);
  std::string part;
  std::size_t length = 0;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                c == '+';
      if (!ok) return false;
    }
    length += part.size() + 1;
  }
  return length == ianaZone.size() + 1;  // no "/" at the end
}
