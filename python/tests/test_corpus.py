"""Corpora: ombrel.corpus.render on a real Dask LocalCluster and on a pool of threads, and ombrel-render's
batch form, on about 200 generated files (mono and stereo, 22.05 to 96 kHz, a few damaged ones). Every
output is held to a single-file render of the same file, byte for byte."""

import csv
import json
import logging
import os
import pty
import signal
import struct
import subprocess
import sys
import threading
import time

import dask
import numpy as np
import pytest
from distributed import Client, LocalCluster

import ombrel
import ombrel.corpus
from conftest import program, write_wav

RATES = [22050, 32000, 44100, 48000, 88200, 96000]

# Damaged files, and what the render says about each.
DAMAGED = {
    "set0/not audio.wav": "is not a readable audio file",
    "set1/sub0/empty.wav": "is not a readable audio file",
    "set2/cut header.wav": "is not a readable audio file",
    "set3/three channels.wav": "has 3 channels; only mono and stereo files can be rendered",
    "set1/too slow.wav": "has a sample rate of 4000 Hz",
}
CUT_SHORT = "set2/sub1/cut short.wav"  # holds fewer frames than its header declares: rendered, with a warning


class Corpus:
    def __init__(self, root, long_folder):
        self.root = root
        self.long_folder = long_folder  # one long file of silence alone, for renders to be caught mid-way
        self.files = sorted(
            os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root)
            for name in names
            if name.endswith(".wav")
        )
        self.renderable = [f for f in self.files if f not in DAMAGED]
        self.references = {}
        self.seconds = {}  # of each rendered file, by relative path

    def reference(self, relative, gain, extension=".wav", root=None):
        """The single-file render of a file, as bytes (rendered once per file, gain and format)."""
        key = (relative, gain, extension, root)
        if key not in self.references:
            source = os.path.join(root or self.root, relative)
            target = os.path.join(self.reference_folder, f"{len(self.references)}{extension}")
            self.seconds[relative] = ombrel.render_file(source, target, gain).seconds
            with open(target, "rb") as f:
                self.references[key] = f.read()
            os.unlink(target)
        return self.references[key]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    root = tmp_path_factory.mktemp("corpus")
    rng = np.random.default_rng(19)
    for i in range(195):
        rate = RATES[i % len(RATES)]
        channels = 1 + (i // len(RATES)) % 2
        frames = int(rate * rng.uniform(0.01, 0.3))
        t = np.arange(frames) / rate
        tone = 0.6 * np.sin(2 * np.pi * rng.uniform(50, 5000) * t)
        audio = np.stack([tone + rng.normal(0, 0.05, frames) for _ in range(channels)]).astype(np.float32)
        folder = root / f"set{i % 4}" / f"sub{i % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        write_wav(folder / f"clip {i:03d}.wav", audio, rate)

    (root / "set0/not audio.wav").write_text("not audio at all")
    (root / "set1/sub0/empty.wav").write_bytes(b"")
    write_wav(root / "set2/cut header.wav", np.zeros(100, np.float32), 48000)
    (root / "set2/cut header.wav").write_bytes((root / "set2/cut header.wav").read_bytes()[:30])
    write_wav(root / "set3/three channels.wav", np.zeros((3, 100), np.float32), 48000)
    write_wav(root / "set1/too slow.wav", np.zeros(100, np.float32), 4000)
    write_wav(root / CUT_SHORT, np.full((2, 4800), 0.25, np.float32), 48000)
    whole = (root / CUT_SHORT).read_bytes()
    (root / CUT_SHORT).write_bytes(whole[: len(whole) - 8000])
    (root / "set0/notes.txt").write_text("not searched: not a sound file's name")

    # Ten minutes of silence at 8 kHz that take no disk space: a header, then a hole.
    long_folder = tmp_path_factory.mktemp("long")
    data = 8000 * 60 * 10 * 2
    header = (
        b"RIFF"
        + struct.pack("<I", 36 + data)
        + b"WAVE"
        + b"fmt "
        + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)
    )
    with open(long_folder / "00 long.wav", "wb") as f:
        f.write(header + b"data" + struct.pack("<I", data))
    os.truncate(long_folder / "00 long.wav", len(header) + 8 + data)

    c = Corpus(str(root), str(long_folder))
    c.reference_folder = str(tmp_path_factory.mktemp("references"))
    assert len(c.files) == 195 + len(DAMAGED) + 1
    return c


@pytest.fixture(scope="module", params=[3, 0], ids=["dask reschedules", "ombrel retries"])
def client(request):
    """A cluster of two worker processes. Dask runs a task whose worker died on another worker, up to its
    allowed failures (3 by default); with none allowed, the task fails at once (KilledWorker) and
    ombrel.corpus runs its files again itself."""
    with dask.config.set({"distributed.scheduler.allowed-failures": request.param}), LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=logging.CRITICAL
    ) as cluster, Client(cluster) as c:
        c.wait_for_workers(2)
        yield c


def temporary_files(folder):
    return [
        os.path.join(d, n)
        for d, _, names in os.walk(folder)
        for n in names
        if ombrel._ombrel._temporary_owner(os.fsencode(n)) is not None
    ]


def outputs_under(folder, extension=".wav"):
    """The outputs in a folder: its files of that extension, without temporary files."""
    temporary = set(temporary_files(folder))
    return sorted(
        os.path.relpath(os.path.join(d, n), folder)
        for d, _, names in os.walk(folder)
        for n in names
        if n.endswith(extension) and os.path.join(d, n) not in temporary
    )


def expect_failed_records_for_the_damaged_files(records, corpus):
    failed = {os.path.relpath(r.input, corpus.root): r.error for r in records if r.status == ombrel.corpus.FAILED}
    assert failed.keys() == DAMAGED.keys()
    for relative, message in DAMAGED.items():
        assert message in failed[relative] and relative.split("/")[-1] in failed[relative]


def kill_the_worker_writing(client, pattern_folder, name_start, killed):
    """In the background: waits for a temporary file of the output named name_start... to have audio in it,
    then kills the worker process that has it open, with SIGKILL."""

    def watch():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            for path in temporary_files(pattern_folder):
                if os.path.basename(path).startswith(name_start) and os.path.getsize(path) > 65536:
                    for pid in client.run(os.getpid).values():
                        fds = f"/proc/{pid}/fd"
                        try:
                            held = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
                        except OSError:
                            continue
                        if path in held:
                            os.kill(pid, signal.SIGKILL)
                            killed.append((pid, path))
                            return
            time.sleep(0.005)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


def test_a_dask_cluster_renders_the_corpus_as_single_renders_do_even_when_a_worker_is_killed(corpus, client, tmp_path):
    out = tmp_path / "out"
    gains = ombrel.corpus.SeededGains(0.1, 0.9, seed=3)
    killed = []
    watcher = kill_the_worker_writing(client, str(out), "00 long_temp", killed)
    records = ombrel.corpus.render([corpus.long_folder, corpus.root], out, gains, client=client, task_files=8)
    watcher.join()

    assert killed, "no worker was caught writing the long file"
    assert killed[0][0] not in client.run(os.getpid).values()  # the worker that ran it is gone
    assert len(records) == len(corpus.files) + 1
    expect_failed_records_for_the_damaged_files(records, corpus)
    rendered = {r.output: r for r in records if r.status == ombrel.corpus.RENDERED}
    assert len(rendered) == len(corpus.renderable) + 1

    # Every output is complete and what a single render of its file gives; nothing else is there.
    assert temporary_files(out) == []
    assert outputs_under(out) == sorted(["00 long.wav"] + corpus.renderable)
    long_record = rendered[str(out / "00 long.wav")]
    assert long_record.frames == 8000 * 600 and long_record.gain == gains("00 long.wav")
    assert (out / "00 long.wav").read_bytes() == corpus.reference(
        "00 long.wav", long_record.gain, root=corpus.long_folder
    )
    for relative in corpus.renderable:
        record = rendered[str(out / relative)]
        assert record.gain == gains(relative)
        assert (out / relative).read_bytes() == corpus.reference(relative, record.gain), relative
        assert record.seconds == record.frames / record.sample_rate
    assert any("shorter than its header declares" in w for w in rendered[str(out / CUT_SHORT)].warnings)

    # Run again: every output is there, so nothing is rendered and nothing touched.
    before = {p: os.stat(out / p).st_mtime_ns for p in outputs_under(out)}
    again = ombrel.corpus.render([corpus.long_folder, corpus.root], out, gains, client=client)
    assert [r.status for r in again if r.status != ombrel.corpus.FAILED] == [ombrel.corpus.SKIPPED] * len(rendered)
    expect_failed_records_for_the_damaged_files(again, corpus)
    assert {p: os.stat(out / p).st_mtime_ns for p in outputs_under(out)} == before


def test_a_pool_of_threads_renders_the_same_bytes_logs_every_record_and_removes_what_killed_renders_left(
    corpus, tmp_path
):
    out = tmp_path / "out"
    # What a render killed earlier left: a temporary file of an output this run makes, and one of another.
    (out / "set0/sub0").mkdir(parents=True)
    leftover = out / "set0/sub0/clip 000_temp0123abcd.wav"
    leftover.write_bytes(b"RIFF and half a render")
    unrelated = out / "set0/sub0/someone else_temp0123abcd.wav"
    unrelated.write_bytes(b"not ours")
    seen = []

    records = ombrel.corpus.render(corpus.root, out, 0.6, jobs=2, log=tmp_path / "log.csv", on_record=seen.append)

    assert not leftover.exists() and unrelated.exists()
    unrelated.unlink()
    assert temporary_files(out) == [] and outputs_under(out) == corpus.renderable
    for relative in corpus.renderable:
        assert (out / relative).read_bytes() == corpus.reference(relative, 0.6), relative
    expect_failed_records_for_the_damaged_files(records, corpus)
    assert [os.path.relpath(r.input, corpus.root) for r in records] == corpus.files  # in the corpus's order
    assert sorted(seen, key=lambda r: r.input) == sorted(records, key=lambda r: r.input)

    # The log, written as the records came, and the records written afterwards say the same.
    ombrel.corpus.write_csv(records, tmp_path / "after.csv")
    ombrel.corpus.write_jsonl(records, tmp_path / "after.jsonl")

    with open(tmp_path / "log.csv", newline="") as f:
        logged = sorted(csv.DictReader(f), key=lambda row: row["input"])
    with open(tmp_path / "after.csv", newline="") as f:
        assert sorted(csv.DictReader(f), key=lambda row: row["input"]) == logged
    assert len(logged) == len(corpus.files)
    lines = [json.loads(line) for line in (tmp_path / "after.jsonl").read_text().splitlines()]
    assert [ombrel.corpus.Record(**line) for line in lines] == records
    row = next(r for r in logged if r["input"].endswith(CUT_SHORT))
    assert row["status"] == "rendered" and "shorter than its header declares" in row["warnings"]


@pytest.mark.parametrize("to, extension", [(None, ".wav"), ("flac", ".flac")])
def test_batch_ombrel_render_with_two_jobs_gives_the_same_bytes(corpus, ombrel_render, tmp_path, to, extension):
    out = tmp_path / "out"
    done = ombrel_render("--out-dir", out, "--jobs", 2, "--gain", 0.6, *(["--to", to] if to else []), corpus.root)

    assert done.returncode == 3, done.stderr
    expected = [os.path.splitext(f)[0] + extension for f in corpus.renderable]
    assert temporary_files(out) == [] and outputs_under(out, extension) == sorted(expected)
    for relative, output in zip(corpus.renderable, expected):
        assert (out / output).read_bytes() == corpus.reference(relative, 0.6, extension), relative

    hours = sum(corpus.seconds[f] for f in corpus.renderable) / 3600
    assert (
        done.stdout
        == f"{out}: {len(corpus.renderable)} files rendered ({hours:.2f} h of audio), {len(DAMAGED)} failed\n"
    )
    # One line for each damaged file as it fails, then the list of them at the end.
    listed = done.stderr.split(f"ombrel-render: {len(DAMAGED)} files failed:\n")[1].splitlines()
    assert sorted(line.strip().split("'")[1] for line in listed) == sorted(
        os.path.join(corpus.root, d) for d in DAMAGED
    )
    assert "\r" not in done.stderr  # no progress line when stderr is not a terminal


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGKILL])
def test_an_interrupted_batch_finishes_when_run_again(corpus, tmp_path, stop):
    out = tmp_path / "out"
    command = [program("OMBREL_RENDER"), "--out-dir", str(out), "--jobs", "2", corpus.long_folder, corpus.root]

    def default_signals():
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_DFL)

    batch = subprocess.Popen(
        command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=default_signals
    )
    deadline = time.monotonic() + 60
    while not any(os.path.getsize(t) > 65536 for t in temporary_files(out)) and time.monotonic() < deadline:
        time.sleep(0.005)
    batch.send_signal(stop)
    stdout, stderr = batch.communicate(timeout=60)

    assert batch.returncode == -stop, stderr
    left = temporary_files(out)
    if stop == signal.SIGINT:
        assert left == []
        assert "interrupted with" in stderr and "--skip-existing" in stderr
    else:
        assert "00 long_temp" in [os.path.basename(t)[:12] for t in left]  # for the next run to remove
    finished = outputs_under(out)
    assert "00 long.wav" not in finished
    for relative in finished:
        assert (out / relative).read_bytes() == corpus.reference(relative, 0.5), relative

    again = subprocess.run(command + ["--skip-existing"], capture_output=True, text=True, timeout=120)
    assert again.returncode == 3, again.stderr
    assert f"{len(corpus.renderable) + 1 - len(finished)} files rendered" in again.stdout
    assert f"{len(finished)} skipped (already there)" in again.stdout
    assert ("removed" in again.stderr) == bool(left)
    assert (
        f"removed {len(left)} unfinished temporary file{'s' if len(left) > 1 else ''} that a killed render left"
        in again.stderr
        or not left
    )
    assert temporary_files(out) == [] and outputs_under(out) == sorted(["00 long.wav"] + corpus.renderable)
    assert (out / "00 long.wav").read_bytes() == corpus.reference("00 long.wav", 0.5, root=corpus.long_folder)


def test_on_a_terminal_the_batch_shows_one_progress_line(corpus, tmp_path):
    controller, terminal = pty.openpty()
    done = subprocess.run(
        [program("OMBREL_RENDER"), "--out-dir", str(tmp_path), corpus.long_folder],
        stdout=subprocess.PIPE,
        stderr=terminal,
        timeout=120,
    )
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    assert done.returncode == 0
    assert b"\r0 of 1 files, 0.00 h of audio" in shown
    assert shown.endswith(b"\r\x1b[K")  # cleared at the end, leaving the terminal as it was


def test_gain_is_a_number_a_mapping_or_a_function_of_the_path(corpus, tmp_path):
    files = ["set0/sub0/clip 000.wav", "set1/sub1/clip 001.wav", "set2/sub2/clip 002.wav"]
    inputs = [os.path.join(corpus.root, f) for f in files]
    cases = [
        (0.25, [0.25, 0.25, 0.25], None),
        ({"clip 000.wav": 0.1, inputs[1]: 0.2}, [0.1, 0.2, None], "the gain mapping has no entry for it"),
        (
            lambda relative: 1.5 if "002" in relative else 0.3,
            [0.3, 0.3, None],
            "its gain must be a number from 0 to 1, not 1.5",
        ),
    ]
    for gain, expected, message in cases:
        out = tmp_path / str(len(os.listdir(tmp_path)))
        records = ombrel.corpus.render(inputs, out, gain)
        assert [r.gain for r in records] == expected
        for record, value, relative in zip(records, expected, files):
            if value is None:
                assert record.status == "failed" and message in record.error
            else:
                assert (out / os.path.basename(relative)).read_bytes() == corpus.reference(relative, value)

    # Seeded gains are the same in another interpreter, whose own hash() of the same text differs.
    gains = ombrel.corpus.SeededGains(0.2, 0.9, seed=11)
    here = [gains(f) for f in corpus.files]
    there = subprocess.run(
        [
            sys.executable,
            "-c",
            "import json, sys, ombrel.corpus as c; g = c.SeededGains(0.2, 0.9, seed=11); "
            "print(json.dumps([g(f) for f in json.load(sys.stdin)]))",
        ],
        input=json.dumps(corpus.files),
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONHASHSEED": "random"},
        check=True,
    )
    assert json.loads(there.stdout) == here
    assert all(0.2 <= g <= 0.9 and round(g, 2) == g for g in here) and len(set(here)) > 30


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"gain": 1.5}, ValueError, "gain must be a number from 0 to 1, not 1.5"),
        ({"gain": "loud"}, TypeError, "gain must be a number from 0 to 1, a mapping"),
        ({"to": "mp3"}, ValueError, "to must be None, 'wav', 'flac' or 'aiff', not 'mp3'"),
        ({"to": "flac", "format": "float32"}, ValueError, "FLAC holds integer samples only"),
        ({"format": "mp3"}, ValueError, "format must be None, 'float32', 'int24' or 'int16', not 'mp3'"),
        ({"block_size": 0}, ValueError, "block_size must be from 1"),
        (
            {"client": object()},
            TypeError,
            "client must be a dask.distributed Client, a concurrent.futures Executor or None",
        ),
        ({"jobs": 0}, ValueError, "jobs must be a whole number of at least 1"),
        ({"task_files": 0}, ValueError, "task_files must be a whole number of at least 1"),
        ({"log": "records.txt"}, ValueError, "log must be a path ending in .csv or .jsonl"),
        ({"inputs": 42}, TypeError, "inputs and out_dir must be paths"),
        ({"inputs": []}, ValueError, "inputs is empty"),
    ],
)
def test_arguments_it_cannot_take_are_refused_before_any_file_is_touched(corpus, tmp_path, arguments, error, message):
    given = {"inputs": corpus.root, "out_dir": tmp_path / "out", **arguments}
    with pytest.raises(error, match=message):
        ombrel.corpus.render(**given)
    assert os.listdir(tmp_path) == []  # not even the output folder


def test_the_output_folder_cannot_be_an_input_folder(tmp_path):
    write_wav(tmp_path / "a.wav", np.zeros(100, np.float32), 48000)
    with pytest.raises(ValueError, match="is the input folder"):
        ombrel.corpus.render(tmp_path, tmp_path)
    assert os.listdir(tmp_path) == ["a.wav"]


def test_the_batch_forms_exit_status_says_how_it_went(ombrel_render, tmp_path):
    (tmp_path / "in").mkdir()
    write_wav(tmp_path / "in/a.wav", np.zeros(480, np.float32), 48000)
    (tmp_path / "taken").write_text("a file where the output folder would go")
    (tmp_path / "bad").mkdir()
    (tmp_path / "bad/b.wav").write_text("not audio")
    cases = [
        (["--out-dir", tmp_path / "out", tmp_path / "in"], 0, "1 file rendered"),
        (["--out-dir", tmp_path / "out", "--skip-existing", tmp_path / "in"], 0, "0 files rendered"),
        (["--out-dir", tmp_path / "out", tmp_path / "in", tmp_path / "bad"], 3, "1 failed"),
        (["--out-dir", tmp_path / "taken", tmp_path / "in"], 1, "cannot make the output folder"),
        (["--out-dir", tmp_path / "in", tmp_path / "in"], 2, "is the input folder"),
        ([tmp_path / "in/a.wav", tmp_path / "x.wav", "--jobs", 2], 2, "--jobs is for the batch form"),
    ]
    for arguments, status, message in cases:
        done = ombrel_render(*arguments)
        assert done.returncode == status, done.stderr
        assert message in done.stdout + done.stderr
