#!/usr/bin/env python3
"""refuse-ia32.py COMMAND [ARG...]

Runs COMMAND where no 32-bit x86 code can run, as on a kernel without IA-32
emulation: a seccomp filter, inherited by everything COMMAND starts, lets
through only the system calls of x86-64 programs; a 32-bit program is killed
(SIGSYS) at its first system call, so nothing 32-bit gets anywhere.
"""
import ctypes
import os
import struct
import sys

PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
AUDIT_ARCH_X86_64 = 0xC000003E
SECCOMP_RET_KILL_PROCESS = 0x80000000
SECCOMP_RET_ALLOW = 0x7FFF0000
BPF_LD_W_ABS, BPF_JEQ_K, BPF_RET_K = 0x20, 0x15, 0x06
ARCH_OFFSET = 4  # struct seccomp_data: int nr; __u32 arch; ...

if len(sys.argv) < 2:
    sys.exit("usage: refuse-ia32.py COMMAND [ARG...]")

# struct sock_filter: u16 code, u8 jt, u8 jf, u32 k.
program = b"".join(struct.pack("<HBBI", *instruction) for instruction in [
    (BPF_LD_W_ABS, 0, 0, ARCH_OFFSET),
    (BPF_JEQ_K, 1, 0, AUDIT_ARCH_X86_64),  # x86-64: skip to the last
    (BPF_RET_K, 0, 0, SECCOMP_RET_KILL_PROCESS),
    (BPF_RET_K, 0, 0, SECCOMP_RET_ALLOW),
])
instructions = ctypes.create_string_buffer(program, len(program))


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]


libc = ctypes.CDLL(None, use_errno=True)
libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
fprog = SockFprog(len(program) // 8, ctypes.addressof(instructions))
if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, None, 0, 0) != 0 or \
        libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.cast(ctypes.pointer(fprog), ctypes.c_void_p), 0, 0) != 0:
    sys.exit("refuse-ia32.py: seccomp: %s" % os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])
