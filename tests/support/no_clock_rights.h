#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Drops CAP_SYS_TIME from this process for good (bounding, effective,
// permitted and inheritable sets), so that nothing it runs can set the clock.
// Call it before any thread starts. True when the capability is gone.
inline bool DropClockRights() {
  prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  auto& word = data[CAP_TO_INDEX(CAP_SYS_TIME)];
  word.effective &= ~CAP_TO_MASK(CAP_SYS_TIME);
  word.permitted &= ~CAP_TO_MASK(CAP_SYS_TIME);
  word.inheritable &= ~CAP_TO_MASK(CAP_SYS_TIME);
  syscall(SYS_capset, &header, data);
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) == 0 &&
         (data[CAP_TO_INDEX(CAP_SYS_TIME)].permitted & CAP_TO_MASK(CAP_SYS_TIME)) == 0;
}
