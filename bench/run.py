#!/usr/bin/env python3
"""Benchmark: every reader against its best installed peer, in one run.

Cases live in bench/cases/*.py, each exporting `cases(scale)`. For every case the
input is generated deterministically, both readers are checked to read the same
content, then timed (best of several runs, time.perf_counter). Our peak extra
memory is measured first, case by case, in a forked child that builds its own
input (peak resident size during the call minus the size before it, with the
libraries' pages mapped and freed heap handed back beforehand). A second table
times two threads parsing two inputs against one after the other, beside two
machine reference rows (pure arithmetic, pure copying into new memory).
Usage: bench/run.py [--only NAME] [--scale S] [--no-threads]
"""
import argparse
import importlib
import os
import pathlib
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import best_time, nbytes_of_arrays, peak_extra_bytes  # noqa: E402


def load_cases(scale):
    out = []
    for path in sorted((HERE / "cases").glob("*.py")):
        if path.name.startswith("_"):
            continue
        module = importlib.import_module(f"cases.{path.stem}")
        out.extend(module.cases(scale))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", default="", help="run cases whose name contains this text")
    ap.add_argument("--scale", type=float, default=1.0, help="shrink or grow every input")
    ap.add_argument("--no-threads", action="store_true", help="skip the thread-scaling table")
    args = ap.parse_args()

    cases = [c for c in load_cases(args.scale)
             if not args.only or args.only in c.name or args.only in c.label]
    # Memory first, each case in a child that builds its own input from a
    # parent that has run nothing yet: the figures do not depend on case order.
    mems = [peak_extra_bytes(case.ours, case.make_input) for case in cases]

    rows = []
    thread_rows = []
    for case, mem in zip(cases, mems):
        data = case.make_input()
        other = another_input(data)
        if not args.no_threads and other is not None:
            thread_rows.append((case.name, case.label) + thread_scaling(case.ours, data, other))
        ours_result = case.ours(data)
        t0 = time.perf_counter()
        peer_result = case.peer(data) if case.peer else None
        peer_once = time.perf_counter() - t0
        if case.check and peer_result is not None:
            case.check(ours_result, peer_result)
        size = case.input_bytes(data) if case.input_bytes else len(data)
        out_bytes = case.output_bytes(ours_result) if case.output_bytes else nbytes_of_arrays(ours_result)
        del ours_result, peer_result
        t_ours = best_time(case.ours, data, case.repeat)
        # Slow peers get fewer runs; quick ones as many as ours (their noise
        # otherwise decides the ratio).
        peer_repeat = case.repeat if peer_once < 0.5 else max(1, case.repeat // 2)
        t_peer = best_time(case.peer, data, peer_repeat) if case.peer else None
        t_second = None
        if case.second:
            # A second peer that cannot read the input is reported as such.
            try:
                t0 = time.perf_counter()
                case.second(data)
                once = time.perf_counter() - t0
                t_second = best_time(case.second, data, case.repeat if once < 0.5 else max(1, case.repeat // 2))
            except BaseException as e:  # noqa: BLE001  (chemfiles' own error is not an Exception)
                if isinstance(e, KeyboardInterrupt):
                    raise
                print(f"  {case.second_name} failed on {case.name} [{case.label}]: {e}", file=sys.stderr)
        rows.append((case.name, case.label, size, t_ours, t_peer, case.peer_name, mem, out_bytes, t_second,
                     case.second_name))
        r = rows[-1]
        print(f"  done {r[0]} [{r[1]}]", file=sys.stderr)

    head = f"{'reader':<18} {'input':<44} {'size MB':>8} {'ours s':>8} {'peer s':>8} {'ratio':>6} " \
           f"{'MB/s':>8} {'peak MB':>8} {'out MB':>7} {'2nd s':>8} {'ratio':>6}  peer / second peer"
    print(head)
    print("-" * len(head))
    for name, label, size, t_ours, t_peer, peer_name, mem, out_bytes, t_second, second_name in rows:
        ratio = f"{t_ours / t_peer:.2f}" if t_peer else "-"
        peer_s = f"{t_peer:.4f}" if t_peer else "-"
        ratio2 = f"{t_ours / t_second:.2f}" if t_second else "-"
        second_s = f"{t_second:.4f}" if t_second else "-"
        names = peer_name + (f" / {second_name}" if second_name else "")
        print(f"{name:<18} {label:<44} {size / 1e6:8.1f} {t_ours:8.4f} {peer_s:>8} {ratio:>6} "
              f"{size / 1e6 / t_ours:8.0f} {mem / 1e6:8.1f} {out_bytes / 1e6:7.1f} {second_s:>8} {ratio2:>6}  {names}")


    if thread_rows and not args.only:
        thread_rows.extend(machine_references(args.scale))
    if thread_rows:
        print()
        head = f"{'reader':<18} {'input':<44} {'one after other s':>18} {'two threads s':>14} {'ratio':>6}"
        print(head)
        print("-" * len(head))
        for name, label, t_seq, t_par in thread_rows:
            print(f"{name:<18} {label:<44} {t_seq:18.4f} {t_par:14.4f} {t_par / t_seq:6.2f}")


def another_input(data):
    """A second input with the same content in its own buffer (a different
    file for the thread-scaling table); None for inputs that are not files."""
    if isinstance(data, str):
        # A path names one file (and the files it includes): no second one.
        return None if os.path.exists(data) else data + " "
    if isinstance(data, bytes):
        return bytes(bytearray(data))
    if isinstance(data, tuple) and data and isinstance(data[0], (str, bytes)):
        return (another_input(data[0]),) + data[1:]
    return None


def machine_references(scale):
    """What two threads get on this machine from work that is only arithmetic
    (hashing) and from work that only moves bytes into new memory (a copy):
    the bounds any reader's scaling sits between."""
    import hashlib

    import numpy as np

    size = int(120e6 * scale)
    a, b = bytes(size), bytes(bytearray(size))

    def digest(d):
        hashlib.sha256(d).digest()  # releases the interpreter lock on large inputs

    def copy(d):
        np.frombuffer(d, np.uint8).copy()

    return [("(machine)", f"sha256 of {size / 1e6:.0f} MB (arithmetic only)") + thread_scaling(digest, a, b),
            ("(machine)", f"copy {size / 1e6:.0f} MB into new memory") + thread_scaling(copy, a, b)]


def thread_scaling(fn, data, other, repeat=5, min_seconds=0.5):
    """Two different inputs parsed one after the other, then in two threads.

    Each side parses its input enough times to run for about min_seconds, so
    that starting a thread does not weigh on inputs parsed in a millisecond."""
    t0 = time.perf_counter()
    fn(data)
    single = time.perf_counter() - t0
    reps = max(1, int(min_seconds / max(single, 1e-6)))

    def work(d):
        for _ in range(reps):
            fn(d)

    seq = par = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        work(data)
        work(other)
        seq = min(seq, time.perf_counter() - t0)
        threads = [threading.Thread(target=work, args=(d,)) for d in (data, other)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        par = min(par, time.perf_counter() - t0)
    return seq / reps, par / reps


if __name__ == "__main__":
    main()
