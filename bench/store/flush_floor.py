#!/usr/bin/env python3
"""What the disk alone costs a durably stored instance, run by hand.

    bench/store/flush_floor.py [FOLDER] [COUNT] [SIZE]

Writes COUNT (300) files of SIZE (525,326: the ingest benchmark's CT
instance) bytes into FOLDER (QV_BENCH_DIR or /var/tmp), the steps the
server takes for each stored file: the received file written, renamed into
its storage folder, its data flushed (fdatasync), its folder flushed
(fsync). Prints the median time of each step. Added to the reference's
time per instance (storescp flushes nothing) and to the database's commit
flush (pg_test_fsync's fdatasync line), it gives the fastest an
acknowledged-when-durable store can be on this disk, and so the highest
ratio to storescp that bench/store/ingest.sh can show.
"""
import os
import statistics
import sys
import tempfile
import time


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QV_BENCH_DIR", "/var/tmp")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 525326
    data = os.urandom(size)
    with tempfile.TemporaryDirectory(dir=base, prefix="qv-flush-floor.") as work:
        incoming, storage = os.path.join(work, "in"), os.path.join(work, "store")
        os.mkdir(incoming)
        os.mkdir(storage)
        folder = os.open(storage, os.O_RDONLY | os.O_DIRECTORY)
        steps = {"write and rename": [], "fdatasync of the file": [], "fsync of its folder": []}
        for n in range(count):
            start = time.perf_counter()
            received = os.path.join(incoming, str(n))
            fd = os.open(received, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, data)
            os.rename(received, os.path.join(storage, f"{n}.dcm"))
            written = time.perf_counter()
            os.fdatasync(fd)
            flushed = time.perf_counter()
            os.fsync(folder)
            done = time.perf_counter()
            os.close(fd)
            steps["write and rename"].append(written - start)
            steps["fdatasync of the file"].append(flushed - written)
            steps["fsync of its folder"].append(done - flushed)
        os.close(folder)
    total = 0.0
    for name, times in steps.items():
        median = statistics.median(times) * 1000
        total += median
        print(f"{name:24s} {median:7.3f} ms")
    print(f"{'per file':24s} {total:7.3f} ms ({count} files of {size} bytes in {base})")


if __name__ == "__main__":
    main()
