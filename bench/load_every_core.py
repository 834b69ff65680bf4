#!/usr/bin/env python3
"""Keeps every core busy, as other work on a shared machine would, for the
benchmark's loaded run (bench/solver_vs_calculix.py --loaded):

    python3 bench/load_every_core.py [PROCESSES]

Starts PROCESSES (default: os.cpu_count()) processes at normal priority,
each spinning on arithmetic in a few kilobytes (the load is the cores', not
memory bandwidth's). They stop together: on SIGTERM or SIGINT to this
process, and by themselves once the process that started this one has
gone (the benchmark killed without its clean-up), checked every
PARENT_CHECK_SECONDS.
"""
import multiprocessing
import os
import signal
import sys
import time

PARENT_CHECK_SECONDS = 0.5
SPINS_PER_CHECK = 200000


def spin(parent, loader):
    """Arithmetic until `parent` (the benchmark's process) or `loader` (this
    script's, which started the worker) has gone."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    value, last = 1.0, time.monotonic()
    while True:
        for _ in range(SPINS_PER_CHECK):
            value = value * 1.0000001 + 1e-9
        now = time.monotonic()
        if now - last >= PARENT_CHECK_SECONDS:
            last = now
            if os.getppid() != loader or not alive(parent):
                return


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else os.cpu_count()
    parent = os.getppid()
    workers = [multiprocessing.Process(target=spin, args=(parent, os.getpid()), daemon=True) for _ in range(count)]

    def stop(*_):
        for worker in workers:
            if worker.is_alive():
                worker.terminate()
        for worker in workers:
            worker.join()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    for worker in workers:
        worker.start()
    print("loading %d cores" % count, flush=True)
    while any(worker.is_alive() for worker in workers):
        time.sleep(PARENT_CHECK_SECONDS)
        if not alive(parent):
            stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
