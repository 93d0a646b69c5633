#!/usr/bin/python3
"""polkit-agent.py --process PID[,START] --log FILE [options]

An authentication agent for one process, for tests inside polkit-namespace.sh:
runs pkttyagent --process on a pseudo-terminal of its own and answers each
password prompt, after a delay, the way a person at that terminal would.

Each line of the log is "<seconds since 1970> <event> [detail]":
  registered           the agent serves the process (wait for this first)
  prompt <action id>   a password prompt appeared (one per authentication)
  answered             the administrator's password was typed
  cancelled            Ctrl-C was typed: pkttyagent ends, as on a terminal,
                       and with it the authentication and this driver
  complete / failed    pkttyagent's verdict on the authentication
  ended <reason>       the driver stops (the process ended, pkttyagent
                       ended, or the time limit passed)

Options:
  --delay SECONDS    wait this long before each answer (default 3)
  --answers LIST     what to do at each prompt in turn, "password" or
                     "cancel", comma-separated; the last one repeats
                     (default "password")
  --timeout SECONDS  stop after this long in any case (default 120)
The password is POLKIT_NS_ADMIN_PASSWORD.

Exit status: 0 when it ended with the process or on a cancel, 1 on a failure
(it could not register, or the time limit passed), with the reason on
standard error.
"""

import argparse
import os
import pty
import re
import select
import signal
import sys
import termios
import time

REGISTER_SECONDS = 10
ECHO_OFF_SECONDS = 5
HEADER = re.compile(rb"==== AUTHENTICATING FOR (\S+) ====")
PROMPT = re.compile(rb"Password: ?$")
VERDICT = re.compile(rb"==== AUTHENTICATION (COMPLETE|FAILED) ====")


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1)

    def event(self, text):
        self.file.write("%.3f %s\n" % (time.time(), text))


def alive(pid):
    return os.path.exists("/proc/%d" % pid)


def running(child):
    """True while the child process `child` has not ended."""
    try:
        return os.waitpid(child, os.WNOHANG) == (0, 0)
    except ChildProcessError:
        return False  # ended and already reaped


def start_agent(process):
    """pkttyagent on a new pseudo-terminal: (pid, terminal, notify pipe)."""
    notify_read, notify_write = os.pipe()
    pid, terminal = pty.fork()
    if pid == 0:
        # A shell's background job starts with SIGINT ignored, and pkttyagent
        # would pass that on: Ctrl-C must end it, as on a terminal.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.close(notify_read)
        os.set_inheritable(notify_write, True)
        env = dict(os.environ, LC_ALL="C")
        os.execve("/usr/bin/pkttyagent",
                  ["pkttyagent", "--process", process, "--notify-fd", str(notify_write)], env)
    os.close(notify_write)
    return pid, terminal, notify_read


def wait_registered(agent, terminal, notify, log):
    """pkttyagent closes the notify pipe once polkitd has registered it; the
    pipe also closes when it ends, so it must still be running then."""
    output = b""
    deadline = time.monotonic() + REGISTER_SECONDS
    while time.monotonic() < deadline:
        ready, _, _ = select.select([notify, terminal], [], [], 0.1)
        if terminal in ready:
            try:
                output += os.read(terminal, 4096)
            except OSError:
                break  # pkttyagent ended
        if notify in ready and os.read(notify, 1) == b"":
            if not running(agent):
                break
            log.event("registered")
            return True
    how = "still running after %d s" % REGISTER_SECONDS if running(agent) else "it ended"
    sys.stderr.write("polkit-agent: pkttyagent did not register (%s); it printed: %r\n"
                     % (how, output.decode(errors="replace")))
    return False


def wait_echo_off(terminal):
    """The listener turns echo off, flushing the input, before it reads the
    answer: anything typed earlier would be lost."""
    deadline = time.monotonic() + ECHO_OFF_SECONDS
    while time.monotonic() < deadline:
        if not termios.tcgetattr(terminal)[3] & termios.ECHO:
            return True
        time.sleep(0.01)
    return False


def main():
    parser = argparse.ArgumentParser(description="Answers polkit's password prompts for one process.")
    parser.add_argument("--process", required=True, help="PID[,START_TIME] of the process to serve")
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay", type=float, default=3.0)
    parser.add_argument("--answers", default="password")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()
    answers = args.answers.split(",")
    if any(a not in ("password", "cancel") for a in answers):
        parser.error("--answers takes password or cancel")
    password = os.environ.get("POLKIT_NS_ADMIN_PASSWORD")
    if password is None:
        parser.error("POLKIT_NS_ADMIN_PASSWORD is not set")
    served = int(args.process.split(",")[0])

    log = Log(args.log)
    agent, terminal, notify = start_agent(args.process)

    def stop(reason, status):
        log.event("ended " + reason)
        try:
            os.kill(agent, signal.SIGTERM)
        except ProcessLookupError:
            pass
        sys.exit(status)

    if not wait_registered(agent, terminal, notify, log):
        stop("not registered", 1)

    deadline = time.monotonic() + args.timeout
    pending = b""
    action = None
    prompts = 0
    while True:
        if time.monotonic() > deadline:
            sys.stderr.write("polkit-agent: still serving process %d after %.0f s (%d prompts); "
                             "it printed last: %r\n" % (served, args.timeout, prompts, pending[-200:]))
            stop("time limit", 1)
        if not alive(served):
            stop("process gone", 0)
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if not ready:
            continue
        try:
            pending += os.read(terminal, 4096)
        except OSError:
            stop("pkttyagent gone", 0)

        header = HEADER.search(pending)
        if header:
            action = header.group(1).decode()
            pending = pending[header.end():]
        verdict = VERDICT.search(pending)
        if verdict:
            log.event(verdict.group(1).decode().lower())
            pending = pending[verdict.end():]
        if PROMPT.search(pending):
            pending = b""
            answer = answers[min(prompts, len(answers) - 1)]
            prompts += 1
            log.event("prompt %s" % action)
            if not wait_echo_off(terminal):
                sys.stderr.write("polkit-agent: the prompt did not turn echo off within %d s\n" % ECHO_OFF_SECONDS)
                stop("echo still on", 1)
            time.sleep(args.delay)
            if answer == "password":
                os.write(terminal, password.encode() + b"\n")
                log.event("answered")
            else:
                os.write(terminal, termios.tcgetattr(terminal)[6][termios.VINTR])
                log.event("cancelled")


if __name__ == "__main__":
    main()
