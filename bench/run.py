"""Benchmark command: times each hot path of the plug-in against a straightforward
Python/NumPy version of the same algorithm, run side by side, and prints the ratios.

    python bench/run.py [-k SUBSTRING] [--repeat N]

Every module of bench/cases/ exposes CASES: a list of Case objects. A case's setup()
returns a state; ours(state) and reference(state) each run the algorithm once; check(state)
(optional) compares their results once before timing, so a ratio never hides a wrong answer.
Cases that need a Redis server start their own on a free loopback port.
"""

import argparse
import importlib
import pkgutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from cases import Case  # noqa: E402


def _best_per_call(fn, state, repeat, min_time=0.2):
    """Best of `repeat` rounds of the mean time per call, each round at least `min_time` long."""
    fn(state)
    number = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(number):
            fn(state)
        elapsed = time.perf_counter() - t0
        if elapsed >= min_time / 4 or number >= 1 << 20:
            break
        number *= 4
    best = elapsed / number
    for _ in range(repeat - 1):
        t0 = time.perf_counter()
        for _ in range(number):
            fn(state)
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def _fmt(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return "{:8.2f} {}".format(seconds / scale, unit)
    return "{:8.2f} ns".format(seconds / 1e-9)


def _all_cases():
    package = Path(__file__).resolve().parent / "cases"
    for info in sorted(pkgutil.iter_modules([str(package)]), key=lambda i: i.name):
        yield from importlib.import_module("cases." + info.name).CASES


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-k", default="", help="run only cases whose name contains this text")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)

    print("{:<58} {:>11} {:>11} {:>8} {:>8}".format("case", "ours", "reference", "ratio", "target"))
    misses = []
    for case in _all_cases():
        if args.k not in case.name:
            continue
        state = case.setup()
        try:
            if case.check is not None:
                case.check(state)
            ours = _best_per_call(case.ours, state, args.repeat)
            reference = _best_per_call(case.reference, state, args.repeat)
        finally:
            if case.teardown is not None:
                case.teardown(state)
        ratio = reference / ours
        target = "{:.1f}x".format(case.target) if case.target else ""
        print("{:<58} {} {} {:7.2f}x {:>8}".format(case.name, _fmt(ours), _fmt(reference), ratio, target), flush=True)
        if case.target and ratio < case.target:
            misses.append(case.name)
    if misses:
        print("below target: " + ", ".join(misses))


if __name__ == "__main__":
    main()
