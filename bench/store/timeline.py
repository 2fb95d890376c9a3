#!/usr/bin/env python3
"""One C-STORE, step by step, from the server's system calls.

    bench/store/timeline.py STRACE_FILE [ASSOCIATIONS]

STRACE_FILE is the output of `strace -f -ttt -T -o STRACE_FILE -p SERVER`
while ASSOCIATIONS (1) associations store instances at once
(bench/store/ingest.sh writes one of each run with QV_BENCH_TIMELINE). The
associations' threads are those that flush the most files; the medians are
taken over the instances of all of them, so that the steps of four
associations at once can be set beside those of one: the ones that grow are
those that wait for each other. Each instance is cut at its file flush: the steps before it
reach back to the answer of the instance before, the steps after it reach
to its own answer. Prints the median of each step in microseconds over the
instances (the first ten left out), and how much of it the thread spent in
system calls: the rest is its own CPU time or waiting to be scheduled.
strace stops the thread at every system call, so the figures are inflated
by some microseconds a call; compare them with another run under strace.
"""
import re
import statistics
import sys

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
CALL = re.compile(r"^(\w+)\((.*)$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
RESULT = re.compile(r"=\s+(-?\d+|\?)[^<]*(?:<(\d+\.\d+)>)?\s*$")


class Call:
    __slots__ = ("name", "args", "start", "end", "result")

    def __init__(self, name, args, start, duration, result):
        self.name, self.args, self.start, self.result = name, args, start, result
        self.end = start + duration

    def fd(self):
        m = re.match(r"\s*(-?\d+)", self.args)
        return int(m.group(1)) if m else None


def read_calls(path):
    """Each thread's calls in order, unfinished calls joined to their end."""
    threads, pending = {}, {}
    with open(path, errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            tid, when, rest = int(m.group(1)), float(m.group(2)), m.group(3)
            if rest.endswith("<unfinished ...>"):
                c = CALL.match(rest)
                if c:
                    pending[tid] = (c.group(1), c.group(2), when)
                continue
            r = RESUMED.match(rest)
            if r:
                if tid not in pending:
                    continue
                name, args, start = pending.pop(tid)
                args += r.group(2)
            else:
                c = CALL.match(rest)
                if not c:
                    continue
                name, args, start = c.group(1), c.group(2), when
            res = RESULT.search(rest)
            result = int(res.group(1)) if res and res.group(1) != "?" else None
            duration = float(res.group(2)) if res and res.group(2) else 0.0
            threads.setdefault(tid, []).append(Call(name, args, start, duration, result))
    return threads


SOCKET_IN = ("read", "recvfrom", "recvmsg", "recv")
SOCKET_OUT = ("write", "sendto", "sendmsg", "send", "writev")
WAITS = ("poll", "ppoll", "select", "pselect6", "epoll_wait")


def measure(calls, steps, trips):
    """Adds the steps of each instance stored by one association's thread."""
    flushes = [i for i, c in enumerate(calls) if c.name == "fdatasync"]
    if len(flushes) < 12:
        sys.exit("too few stored instances in the trace")
    # Files the thread wrote: the received data sets (created in the
    # temporary folder) and the log. Sockets: the peer's (where the answer
    # goes after the flushes) and the database's (used between the folder
    # flush and the answer).
    created = {}
    for c in calls:
        if c.name in ("openat", "open") and "O_CREAT" in c.args and c.result is not None and c.result >= 0:
            created[c.result] = created.get(c.result, 0) + 1

    def add(step, first, last, t0, t1):
        inside = sum(min(c.end, t1) - max(c.start, t0) for c in calls[first:last + 1]
                     if c.end > t0 and c.start < t1)
        wall, sys_time = steps.setdefault(step, ([], []))
        wall.append((t1 - t0) * 1e6)
        sys_time.append(inside * 1e6)

    previous_answer = None
    for n, i in enumerate(flushes):
        # Backwards from the flush: the rename, the close of the received
        # file, the file's creation.
        rename = next((j for j in range(i, -1, -1) if calls[j].name.startswith("rename")), None)
        # The received file is created empty (O_TRUNC); the parse opens it
        # again later.
        create = next((j for j in range(rename or i, -1, -1) if calls[j].name in ("openat", "open")
                       and "O_CREAT" in calls[j].args and "O_TRUNC" in calls[j].args), None)
        if rename is None or create is None:
            previous_answer = None
            continue
        temp_fd = calls[create].result
        closed = next((j for j in range(create + 1, rename) if calls[j].name == "close" and calls[j].fd() == temp_fd),
                      None)
        if closed is None:
            previous_answer = None
            continue
        # The peer's socket: the last one read before the file was created.
        peer = next((calls[j].fd() for j in range(create, -1, -1) if calls[j].name in SOCKET_IN
                     and calls[j].fd() not in created), None)
        answer = next((j for j in range(i + 1, len(calls)) if calls[j].name in SOCKET_OUT
                       and calls[j].fd() == peer), None)
        if answer is None:
            previous_answer = None
            continue
        # The folder's flush: this thread's own fsync, or its wait (a futex)
        # for the flush another association's thread runs for both.
        talks = [j for j in range(i + 1, answer) if calls[j].name in SOCKET_IN + SOCKET_OUT + WAITS
                 and calls[j].fd() != peer]
        before_talk = talks[0] if talks else answer
        folder = next((j for j in range(i + 1, before_talk) if calls[j].name == "fsync"), None)
        if folder is None:
            folder = next((j for j in range(before_talk - 1, i, -1) if calls[j].name == "futex"), i)
        database = [j for j in talks if j > folder]
        if n >= 10 and previous_answer is not None:
            command = next((j for j in range(previous_answer + 1, create) if calls[j].name in SOCKET_IN
                            and calls[j].fd() == peer and (calls[j].result or 0) > 0), None)
            if command is not None:
                # Database work after the answer (clearing a refusal) delays
                # reading the next command only if the peer was quicker.
                after = [j for j in range(previous_answer + 1, command) if calls[j].name in SOCKET_IN + SOCKET_OUT
                         and calls[j].fd() != peer]
                waited_from = previous_answer
                if after:
                    add("after the answer: database round trips", previous_answer + 1, after[-1],
                        calls[previous_answer].end, calls[after[-1]].end)
                    waited_from = after[-1]
                add("peer's turn, until its next command is read", waited_from + 1, command,
                    calls[waited_from].end, calls[command].end)
                add("command handled -> received file created", command + 1, create, calls[command].end,
                    calls[create].start)
            add("data set received into the file (reads, writes)", create, closed, calls[create].start,
                calls[closed].end)
            add("parse and checks (and a look-up where one is due)", closed + 1, rename - 1, calls[closed].end,
                calls[rename].start)
            add("rename into the storage, until the flush", rename, i - 1, calls[rename].start, calls[i].start)
            add("fdatasync of the file", i, i, calls[i].start, calls[i].end)
            add("fsync of its folder, or the wait for another's", i + 1, folder, calls[i].end, calls[folder].end)
            if database:
                first_db, last_db = database[0], database[-1]
                add("statement built, until it is sent", folder + 1, first_db, calls[folder].end,
                    calls[first_db].start)
                add("database round trips and commit", first_db, last_db, calls[first_db].start, calls[last_db].end)
                add("after the commit, until the answer", last_db + 1, answer - 1, calls[last_db].end,
                    calls[answer].start)
                trips.append(sum(calls[j].name in SOCKET_OUT for j in database))
            add("answer written", answer, answer, calls[answer].start, calls[answer].end)
            add("one instance, end to end", previous_answer + 1, answer, calls[previous_answer].end,
                calls[answer].end)
        previous_answer = answer


def main(path, associations):
    threads = read_calls(path)
    busiest = sorted(threads.items(), key=lambda kv: sum(c.name == "fdatasync" for c in kv[1]), reverse=True)
    steps, trips = {}, []
    for _, calls in busiest[:associations]:
        measure(calls, steps, trips)
    count = len(steps.get("one instance, end to end", ([], []))[0])
    tids = ", ".join(str(tid) for tid, _ in busiest[:associations])
    print(f"thread {tids}: {count} instances measured; medians in microseconds (system calls' share)")
    for step, (wall, sys_time) in steps.items():
        print(f"  {step:<58} {statistics.median(wall):8.0f}  ({statistics.median(sys_time):6.0f} in calls)")
    if trips:
        print(f"  database statements sent per instance: {statistics.median(trips):.0f}")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1)
