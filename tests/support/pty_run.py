#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal and answers its prompts, as an operator at a terminal.

usage: pty_run.py SCRIPT -- PROGRAM [ARG...]

SCRIPT is a file of lines "EXPECT<TAB>ANSWER": the driver waits until the program's output
(since the last answer) holds EXPECT (UTF-8), then types ANSWER followed by Enter; "\\t" and
"\\n" inside ANSWER stand for themselves. When the script is used up, the driver reads until the
program ends. The whole terminal transcript goes to standard output; the exit status is the
program's, or 124 when a prompt did not come within 20 seconds.
"""

import os
import pty
import select
import sys
import time

TIMEOUT = 20.0


def read_some(fd, deadline):
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        return None
    ready, _, _ = select.select([fd], [], [], remaining)
    if not ready:
        return None
    try:
        return os.read(fd, 4096)
    except OSError:  # the program closed the terminal
        return b""


def main():
    sep = sys.argv.index("--")
    steps = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line:
                expect, answer = line.split("\t", 1)
                steps.append((expect.encode(), answer.replace("\\t", "\t").replace("\\n", "\n")))
    argv = sys.argv[sep + 1:]

    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)

    transcript = b""
    pending = b""
    for expect, answer in steps:
        deadline = time.monotonic() + TIMEOUT
        while expect not in pending:
            chunk = read_some(fd, deadline)
            if not chunk:
                sys.stdout.write(transcript.decode("utf-8", "replace"))
                sys.stdout.write("\n[pty_run: no prompt %r]\n" % expect.decode())
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                return 124
            transcript += chunk
            pending += chunk
        pending = b""
        os.write(fd, (answer + "\n").encode())

    deadline = time.monotonic() + TIMEOUT
    while True:
        chunk = read_some(fd, deadline)
        if chunk is None:  # still running after the last answer
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            sys.stdout.write(transcript.decode("utf-8", "replace"))
            sys.stdout.write("\n[pty_run: the program did not end]\n")
            return 124
        if not chunk:
            break
        transcript += chunk
    sys.stdout.write(transcript.decode("utf-8", "replace"))
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
