"""stop-when-made.py PID SECONDS WORD KNOWN...: stops PID (SIGSTOP) as soon as
a process whose command line holds WORD and whose id is none of KNOWN
appears, and prints that process's id; status 1 when none appears within
SECONDS. Scans /proc without a pause and without starting a process, so that
it stops PID within a millisecond or so of the new process's appearing."""
import os
import signal
import sys
import time

target, seconds, word = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3].encode()
known = set(sys.argv[4:]) | {str(os.getpid())}
deadline = time.monotonic() + seconds
while time.monotonic() < deadline:
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or entry in known:
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if word not in f.read():
                    continue
        except OSError:
            continue
        os.kill(target, signal.SIGSTOP)
        print(entry)
        sys.exit(0)
sys.exit(1)
