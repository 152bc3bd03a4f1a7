#!/usr/bin/env python3
"""Runs a command under the confinement that packaging/autobackup.service asks systemd for, as
far as it matters to what the service and the local database server it launches may do, without
systemd itself:

  ProtectSystem=strict + ReadWritePaths=  the root file system read-only, the given paths writable
  PrivateTmp=yes                          private, empty /tmp and /var/tmp
  ProtectHome=yes                         /home, /root and /run/user empty and read-only
  User=                                   the given user and its group, no other groups
  CapabilityBoundingSet= NoNewPrivileges  no capabilities, ever
  MemoryDenyWriteExecute=yes              the kernel's PR_SET_MDWE (Linux 6.3 and later)
  SystemCallFilter=@system-service        the allow list as systemd-analyze expands it here,
  SystemCallErrorNumber=EPERM             anything else fails with EPERM
  RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6

The mount part and the change of user need root and mount namespaces (unshare).

  confine.py --user USER --rw PATH [--rw PATH ...] [--ro PATH ...] [--errno N] -- COMMAND [ARGS ...]

--errno replaces EPERM as the error of a denied system call, so that a trace (strace -f) can
tell the filter's denials from the program's own EPERMs.
"""

import argparse
import ctypes
import ctypes.util
import errno
import grp
import os
import pwd
import socket
import subprocess
import sys

CLONE_NEWNS = 0x00020000
PR_SET_NO_NEW_PRIVS = 38
PR_CAPBSET_DROP = 24
PR_SET_MDWE = 65
PR_MDWE_REFUSE_EXEC_GAIN = 1
SCMP_ACT_ALLOW = 0x7FFF0000
SCMP_CMP_EQ = 4


def scmp_act_errno(e):
    return 0x00050000 | (e & 0x0000FFFF)


class ScmpArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int),
                ("datum_a", ctypes.c_uint64), ("datum_b", ctypes.c_uint64)]


libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


def check(rc, what):
    if rc != 0:
        e = ctypes.get_errno()
        raise OSError(e, f"{what}: {os.strerror(e)}")


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def allowed_system_calls():
    """The system calls of @system-service, expanded as the installed systemd does."""
    out = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                         capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = line.split()[0]
            groups[current] = []
        elif current and line.strip() and not line.strip().startswith("#"):
            groups[current].append(line.strip())

    def expand(group, seen):
        calls = set()
        for item in groups[group]:
            if item.startswith("@"):
                if item not in seen:
                    seen.add(item)
                    calls |= expand(item, seen)
            else:
                calls.add(item)
        return calls

    return expand("@system-service", set())


def confine_mounts(writable, readable):
    needed = [(p, True) for p in writable] + [(p, False) for p in readable]
    check(libc.unshare(CLONE_NEWNS), "unshare")
    mount("--make-rprivate", "/")
    # ProtectSystem=strict: the root file system read-only, the writable paths bound onto
    # themselves and left writable.
    for path in writable:
        mount("--bind", path, path)
    mount("-o", "remount,bind,ro", "/")
    for path in writable:
        mount("-o", "remount,bind,rw", path)
    # A path the command needs that lies in /tmp or /var/tmp (a build or a home in a clone under
    # /tmp) is bound back into the private one, as BindPaths= and BindReadOnlyPaths= would; the
    # old /tmp stays reachable under /mnt until then.
    for tmp in ("/tmp", "/var/tmp"):
        inside = [(p, rw) for p, rw in needed if p == tmp or p.startswith(tmp + "/")]
        if inside:
            mount("--bind", tmp, "/mnt")
        mount("-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "tmpfs", tmp)
        for path, rw in inside:
            os.makedirs(path, exist_ok=True)
            mount("--bind", "/mnt" + path[len(tmp):], path)
            mount("-o", "remount,bind," + ("rw" if rw else "ro"), path)
        if inside:
            mount("--make-private", "/mnt")
            subprocess.run(["umount", "-l", "/mnt"], check=True)
    for path in ("/home", "/root", "/run/user"):
        if os.path.isdir(path):
            mount("-t", "tmpfs", "-o", "ro,mode=000,nosuid,nodev,noexec", "tmpfs", path)


def drop_to(user):
    entry = pwd.getpwnam(user)
    for cap in range(64):
        libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0)
    os.setgroups([])
    os.setgid(entry.pw_gid)
    os.setuid(entry.pw_uid)


def load_filter(denied_errno):
    check(libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "PR_SET_NO_NEW_PRIVS")
    check(libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0), "PR_SET_MDWE")
    seccomp = ctypes.CDLL("libseccomp.so.2", use_errno=True)
    seccomp.seccomp_init.restype = ctypes.c_void_p
    seccomp.seccomp_init.argtypes = [ctypes.c_uint32]
    seccomp.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    seccomp.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                               ctypes.c_uint, ctypes.POINTER(ScmpArgCmp)]
    seccomp.seccomp_load.argtypes = [ctypes.c_void_p]
    ctx = seccomp.seccomp_init(scmp_act_errno(denied_errno))
    for name in sorted(allowed_system_calls()):
        nr = seccomp.seccomp_syscall_resolve_name(name.encode())
        if nr < 0:
            continue  # not a system call of this architecture
        if name == "socket":
            continue
        check(seccomp.seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, nr, 0, None), f"allow {name}")
    # RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6: socket() of another family fails.
    nr = seccomp.seccomp_syscall_resolve_name(b"socket")
    families = (socket.AF_UNIX, socket.AF_INET, socket.AF_INET6)
    for family in families:
        cmp = ScmpArgCmp(0, SCMP_CMP_EQ, family, 0)
        check(seccomp.seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, nr, 1, ctypes.byref(cmp)),
              "allow socket")
    check(seccomp.seccomp_load(ctx), "seccomp_load")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--rw", action="append", default=[])
    parser.add_argument("--ro", action="append", default=[])
    parser.add_argument("--errno", type=int, default=errno.EPERM)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    confine_mounts([os.path.realpath(p) for p in args.rw], [os.path.realpath(p) for p in args.ro])
    drop_to(args.user)
    load_filter(args.errno)
    os.execvp(command[0], command)


if __name__ == "__main__":
    sys.exit(main())
