#!/usr/bin/env python3
"""Benchmark: every reader against its best installed peer, in one run.

Cases live in bench/cases/*.py, each exporting `cases(scale)`. For every case the
input is generated deterministically, both readers are checked to read the same
content, then timed (best of several runs, time.perf_counter) and our peak extra
memory is measured in a forked child. Usage: bench/run.py [--only NAME] [--scale S]
"""
import argparse
import importlib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import best_time, peak_extra_bytes  # noqa: E402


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
    args = ap.parse_args()

    rows = []
    for case in load_cases(args.scale):
        if args.only and args.only not in case.name and args.only not in case.label:
            continue
        data = case.make_input()
        mem = peak_extra_bytes(case.ours, data)  # before any run warms the heap
        ours_result = case.ours(data)
        peer_result = case.peer(data) if case.peer else None
        if case.check and peer_result is not None:
            case.check(ours_result, peer_result)
        size = case.input_bytes(data) if case.input_bytes else len(data)
        out_bytes = case.output_bytes(ours_result) if case.output_bytes else 0
        del ours_result, peer_result
        t_ours = best_time(case.ours, data, case.repeat)
        t_peer = best_time(case.peer, data, max(1, case.repeat // 2)) if case.peer else None
        rows.append((case.name, case.label, size, t_ours, t_peer, case.peer_name, mem, out_bytes))
        r = rows[-1]
        print(f"  done {r[0]} [{r[1]}]", file=sys.stderr)

    head = f"{'reader':<18} {'input':<34} {'size MB':>8} {'ours s':>8} {'peer s':>8} {'ratio':>6} " \
           f"{'MB/s':>8} {'peak MB':>8} {'out MB':>7}  peer"
    print(head)
    print("-" * len(head))
    for name, label, size, t_ours, t_peer, peer_name, mem, out_bytes in rows:
        ratio = f"{t_ours / t_peer:.2f}" if t_peer else "-"
        peer_s = f"{t_peer:.4f}" if t_peer else "-"
        print(f"{name:<18} {label:<34} {size / 1e6:8.1f} {t_ours:8.4f} {peer_s:>8} {ratio:>6} "
              f"{size / 1e6 / t_ours:8.0f} {mem / 1e6:8.1f} {out_bytes / 1e6:7.1f}  {peer_name}")


if __name__ == "__main__":
    main()
