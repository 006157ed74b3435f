"""The Python module's cost per call against the C++ engine on the same data, and a batch on one thread
against two, measured side by side in one run and reported as ratios.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py BUILD/bench/ombrel_engine_bench

BUILD is a build folder configured with -DOMBREL_BUILD_BENCHMARKS=ON.
"""

import json
import subprocess
import sys
import threading
import time

import numpy as np

import ombrel

RATE = 48000
CLIPS = {"1 s": 48000, "10 ms": 480, "1 ms": 48}


def noise(length, seed):
    """The C++ benchmark's generator: a linear congruential sequence, at -6 dBFS."""
    values = np.empty(length, np.float32)
    for i in range(length):
        seed = (seed * 1664525 + 1013904223) % 2**32
        values[i] = np.float32(0.5 * (seed / 4294967296.0 * 2.0 - 1.0))
    return values


def per_call(function, seconds=1.0):
    """Median time of one call, from rounds of as many calls as fill about a tenth of `seconds`."""
    calls, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds / 10:
        function()
        calls += 1
    rounds = []
    for _ in range(10):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        rounds.append((time.perf_counter() - start) / calls)
    return float(np.median(rounds))


def engine_per_call(program):
    done = subprocess.run(
        [program, "--benchmark_format=json", "--benchmark_repetitions=10", "--benchmark_report_aggregates_only=true"],
        check=True,
        capture_output=True,
        text=True,
    )
    times = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            frames = int(entry["run_name"].split("/")[-1])
            times[frames] = entry["real_time"] * 1e-6  # microseconds
    return times


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(f"ombrel {ombrel.__version__}, numpy {np.__version__}, Python {sys.version.split()[0]}")

    print("\nprocess() per call against the C++ engine (stereo, 48 kHz, Gain 0.5, settled, compensated):")
    print("| clip | C++ engine | ombrel.process | ratio |\n| --- | --- | --- | --- |")
    engine = engine_per_call(sys.argv[1])
    for name, frames in CLIPS.items():
        clip = np.stack([noise(frames, 1), noise(frames, 2)])
        python = per_call(lambda: ombrel.process(clip, RATE, 0.5))
        print(f"| {name} | {engine[frames] * 1e3:.3f} ms | {python * 1e3:.3f} ms | {python / engine[frames]:.3f} |")
    engine_again = engine_per_call(sys.argv[1])
    spread = max(abs(engine_again[f] / engine[f] - 1.0) for f in engine)
    print(f"(the C++ engine run again just after: within {spread * 100:.1f} % of the first run)")

    print("\nA batch of 64 one-second stereo clips, Gain per clip, on one thread against two:")
    rng = np.random.default_rng(1)
    batch = rng.uniform(-0.5, 0.5, (64, 2, RATE)).astype(np.float32)
    gains = rng.uniform(0.0, 1.0, 64)

    def run(indices):
        for i in indices:
            ombrel.process(batch[i], RATE, gains[i])

    def on_threads(count):
        threads = [threading.Thread(target=run, args=(range(t, 64, count),)) for t in range(count)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - start

    one, two = [], []
    for _ in range(5):
        one.append(on_threads(1))
        two.append(on_threads(2))
    print(f"one thread {np.median(one):.3f} s, two threads {np.median(two):.3f} s: "
          f"{np.median(one) / np.median(two):.2f} times as fast on two")


if __name__ == "__main__":
    main()
