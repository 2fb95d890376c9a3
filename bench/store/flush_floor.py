#!/usr/bin/env python3
"""What the disk alone costs a durably stored instance, run by hand.

    bench/store/flush_floor.py [FOLDER] [COUNT] [SIZE] [WRITERS]

Writes COUNT (300) files of SIZE (525,326: the ingest benchmark's CT
instance) bytes into FOLDER (QV_BENCH_DIR or /var/tmp), the steps the
server takes for each stored file: the received file written, renamed into
its storage folder, its data flushed (fdatasync), its folder flushed
(fsync). Prints the median time of each step. Added to the reference's
time per instance (storescp flushes nothing) and to the database's commit
flush (pg_test_fsync's fdatasync line), it gives the fastest an
acknowledged-when-durable store can be on this disk, and so the highest
ratio to storescp that bench/store/ingest.sh can show.

WRITERS (1) above one runs that many writers at once, each its own COUNT
files in a folder of its own, as that many associations would, and prints
the files made durable a second by all of them together beside the medians:
the disk's ceiling for several associations, to set beside storescp's rate
on as many.
"""
import os
import statistics
import sys
import tempfile
import threading
import time


def write_files(folder, count, data, steps):
    """Stores count files the server's way under folder; appends each step's time."""
    incoming, storage = os.path.join(folder, "in"), os.path.join(folder, "store")
    os.mkdir(incoming)
    os.mkdir(storage)
    storage_fd = os.open(storage, os.O_RDONLY | os.O_DIRECTORY)
    for n in range(count):
        start = time.perf_counter()
        received = os.path.join(incoming, str(n))
        fd = os.open(received, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, data)
        os.rename(received, os.path.join(storage, f"{n}.dcm"))
        written = time.perf_counter()
        os.fdatasync(fd)
        flushed = time.perf_counter()
        os.fsync(storage_fd)
        done = time.perf_counter()
        os.close(fd)
        steps["write and rename"].append(written - start)
        steps["fdatasync of the file"].append(flushed - written)
        steps["fsync of its folder"].append(done - flushed)
    os.close(storage_fd)


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QV_BENCH_DIR", "/var/tmp")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 525326
    writers = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    data = os.urandom(size)
    steps = {"write and rename": [], "fdatasync of the file": [], "fsync of its folder": []}
    with tempfile.TemporaryDirectory(dir=base, prefix="qv-flush-floor.") as work:
        # The system calls release the interpreter's lock: the writers'
        # writes and flushes overlap as the associations' would.
        threads = []
        for w in range(writers):
            folder = os.path.join(work, str(w))
            os.mkdir(folder)
            threads.append(threading.Thread(target=write_files, args=(folder, count, data, steps)))
        began = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - began
    total = 0.0
    for name, times in steps.items():
        median = statistics.median(times) * 1000
        total += median
        print(f"{name:24s} {median:7.3f} ms")
    print(f"{'per file':24s} {total:7.3f} ms ({count} files of {size} bytes in {base})")
    if writers > 1:
        print(f"{writers} writers at once: {writers * count / elapsed:.0f} durable files a second")


if __name__ == "__main__":
    main()
