"""Corpus rendering throughput: ombrel-render's batch form with one job and with two, and ombrel.corpus on a
two-worker Dask LocalCluster (and on two threads), on the same files, side by side in one run, for clips of
10 ms, 1 s and 30 s.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/corpus_bench.py BUILD/bin/ombrel-render [FOLDER]

FOLDER (default: a temporary folder) holds the generated corpora and the outputs; the figures depend on its
storage. Each way of rendering runs ROUNDS times, the ways interleaved, into a fresh output folder each
time; the tables give medians. Reported: files per second, hours of audio per core-hour (audio rendered
over wall time times the cores the way uses) and, per clip length, the throughput of ombrel.corpus as a
ratio of the batch form's with two jobs. Last, what one call costs whatever the corpus: one file rendered.
"""

import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np
from distributed import Client, LocalCluster

import ombrel
import ombrel.corpus

RATE = 48000
ROUNDS = 5
# Clip length in seconds, and how many clips: a few seconds' work for each way, so that what a call costs
# once (starting the program, the first task reaching a worker) weighs little against the throughput.
CORPORA = {"10 ms": (0.01, 20000), "1 s": (1.0, 1000), "30 s": (30.0, 40)}


def make_corpus(folder, seconds, count):
    """Stereo 16-bit WAV files of noise at -6 dBFS, in subfolders of 100."""
    rng = np.random.default_rng(1)
    frames = int(RATE * seconds)
    for i in range(count):
        sub = os.path.join(folder, f"part{i // 100:03d}")
        os.makedirs(sub, exist_ok=True)
        samples = (rng.uniform(-0.5, 0.5, (frames, 2)) * 32767).astype("<i2")
        with wave.open(os.path.join(sub, f"clip{i:05d}.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(samples.tobytes())


def timed(render, out):
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    render(out)
    return time.perf_counter() - start


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    program = sys.argv[1]
    root = sys.argv[2] if len(sys.argv) == 3 else tempfile.mkdtemp(prefix="ombrel-corpus-bench-")
    print(f"ombrel {ombrel.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores, folder {root}")

    def batch(jobs):
        def run(corpus, out):
            command = [program, "--out-dir", out, "--jobs", str(jobs), corpus]
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

        return run

    with LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=logging.ERROR
    ) as cluster, Client(cluster) as client:
        client.wait_for_workers(2)

        def dask(**options):
            def run(corpus, out):
                records = ombrel.corpus.render(corpus, out, client=client, skip_existing=False, **options)
                assert all(r.status == "rendered" for r in records)

            return run

        def threads(corpus, out):
            ombrel.corpus.render(corpus, out, jobs=2, skip_existing=False)

        ways = {
            "batch, --jobs 1": (batch(1), 1),
            "batch, --jobs 2": (batch(2), 2),
            "ombrel.corpus, Dask, 2 workers": (dask(), 2),
            "ombrel.corpus, 2 threads": (threads, 2),
        }
        # A task per file, as Dask would run a corpus without grouping: too slow for the 10 ms corpus.
        per_file = {"ombrel.corpus, Dask, 2 workers, a task per file": (dask(task_files=1), 2)}

        print("\n| clip | files | way | files/s | hours of audio per core-hour | ÷ batch --jobs 2 |")
        print("| --- | --- | --- | --- | --- | --- |")
        for name, (seconds, count) in CORPORA.items():
            ways_here = {**ways, **(per_file if seconds >= 1 else {})}
            corpus = os.path.join(root, name.replace(" ", ""))
            if not os.path.isdir(corpus):
                make_corpus(corpus, seconds, count)
            out = os.path.join(root, "out")
            times = {way: [] for way in ways_here}
            for _ in range(ROUNDS):
                for way, (render, _) in ways_here.items():
                    times[way].append(timed(lambda o: render(corpus, o), out))
            shutil.rmtree(out, ignore_errors=True)

            median = {way: statistics.median(t) for way, t in times.items()}
            for way, (_, cores) in ways_here.items():
                files_per_second = count / median[way]
                per_core_hour = count * seconds / (median[way] * cores)
                ratio = median["batch, --jobs 2"] / median[way] if way.startswith("ombrel.corpus") else None
                print(
                    f"| {name} | {count} | {way} | {files_per_second:.0f} | {per_core_hour:.0f} | "
                    + (f"{ratio:.2f} |" if ratio else " |")
                )
            spread = max(max(t) / min(t) for t in times.values())
            print(f"|  |  | (slowest round / fastest, worst way: {spread:.2f}) |  |  |  |")

        print("\nOne call on one 1 s file, whatever the corpus (median of 20):")
        one = os.path.join(root, "1s", "part000", "clip00000.wav")
        for way, (render, _) in ways.items():
            cost = statistics.median(timed(lambda o: render(one, o), os.path.join(root, "out")) for _ in range(20))
            print(f"  {way}: {cost * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
