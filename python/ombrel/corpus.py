"""A corpus of audio files through Ombrel: on a pool of threads on this machine, or as the tasks of a Dask
cluster.

    records = ombrel.corpus.render(inputs, out_dir, gain=0.5, *, client=None, skip_existing=True, ...)

The files are found as ombrel-render's batch form finds them: each input is a file, or a folder searched
recursively for the files libsndfile reads, and each output mirrors the file's path under the folder given
(a file given itself goes to out_dir/its name). Every output is written to a temporary file beside it and
renamed into place only when complete, so an output that exists is complete, whatever was killed when;
temporary files that a killed render left behind are removed, never taken for outputs.

One record comes back per file (see Record), and can be written as CSV or JSON lines as the run goes (log=)
or afterwards (write_csv, write_jsonl). A file that cannot be rendered becomes a failed record; it never
fails the corpus.

Dask (Debian's python3-distributed) is needed only for client=; it is imported only then.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import csv
import dataclasses
import hashlib
import io
import json
import math
import os
from collections import deque
from typing import Any, Callable, Iterable, Iterator, Mapping, Optional, Union

from . import _ombrel

__all__ = ["render", "Record", "SeededGains", "write_csv", "write_jsonl", "RENDERED", "SKIPPED", "FAILED"]

RENDERED = "rendered"
SKIPPED = "skipped"  # the output was already there (skip_existing)
FAILED = "failed"

_Path = Union[str, "os.PathLike[str]"]


@dataclasses.dataclass
class Record:
    """What became of one input file.

    status is "rendered", "skipped" (its output was already there) or "failed" (error says why). frames,
    seconds (of audio), sample_rate, channels and clipped_samples (beyond full scale, held there in an
    integer output) describe a rendered output and are None otherwise; gain is the one asked for; warnings
    are the renderer's (a file shorter than its header declares, clipped samples, a gain between the knob's
    steps).
    """

    input: str
    output: str
    status: str
    gain: Optional[float] = None
    frames: Optional[int] = None
    seconds: Optional[float] = None
    sample_rate: Optional[float] = None
    channels: Optional[int] = None
    clipped_samples: Optional[int] = None
    error: str = ""
    warnings: list[str] = dataclasses.field(default_factory=list)


_FIELDS = [field.name for field in dataclasses.fields(Record)]


class SeededGains:
    """A gain for every file, drawn uniformly from low to high from a seed and the file's relative path.

    The same seed gives the same gain to the same file on every run, on every machine and every worker,
    whatever the corpus is mounted at and in whatever order the files are rendered: the draw is a SHA-256
    digest of the seed and the path (Python's own hash() differs between processes). Gains are rounded to
    the knob's steps of 0.01. Pass it as render(..., gain=SeededGains(0.2, 0.9, seed=7)).
    """

    def __init__(self, low: float = 0.0, high: float = 1.0, seed: int = 0):
        if not (0.0 <= low <= high <= 1.0):
            raise ValueError(f"SeededGains needs 0 <= low <= high <= 1, not low={low!r}, high={high!r}")
        self.low, self.high, self.seed = float(low), float(high), seed

    def __call__(self, relative: str) -> float:
        digest = hashlib.sha256(f"{self.seed}\0{relative}".encode("utf-8", "surrogateescape")).digest()
        uniform = int.from_bytes(digest[:8], "big") / 2.0**64
        return min(self.high, max(self.low, round(self.low + (self.high - self.low) * uniform, 2)))

    def __repr__(self) -> str:
        return f"SeededGains({self.low}, {self.high}, seed={self.seed!r})"


# ---------------------------------------------------------------------------------------------------------
# Records out


class _RecordWriter:
    """Records into a text file, as CSV (a header line, then a line a record, warnings one per line within
    their field) or as JSON lines (an object a record)."""

    def __init__(self, out, as_csv: bool):
        self.out = out
        self.csv = csv.DictWriter(out, _FIELDS) if as_csv else None
        if self.csv:
            self.csv.writeheader()

    def write(self, record: Record) -> None:
        row = dataclasses.asdict(record)
        if self.csv:
            self.csv.writerow({**row, "warnings": "\n".join(record.warnings)})
        else:
            self.out.write(json.dumps(row, ensure_ascii=False) + "\n")


@contextlib.contextmanager
def _text_file(file):
    """A path opened for writing text, or a file object as it is (left open)."""
    if hasattr(file, "write"):
        yield file
    else:
        with open(file, "w", newline="", encoding="utf-8", errors="surrogateescape") as out:
            yield out


def write_csv(records: Iterable[Record], file: Union[_Path, io.TextIOBase]) -> None:
    """Writes records as CSV to a path or text file: a header line, then a line a record (warnings one per
    line within their field)."""
    with _text_file(file) as out:
        writer = _RecordWriter(out, as_csv=True)
        for record in records:
            writer.write(record)


def write_jsonl(records: Iterable[Record], file: Union[_Path, io.TextIOBase]) -> None:
    """Writes records as JSON lines to a path or text file: an object a record."""
    with _text_file(file) as out:
        writer = _RecordWriter(out, as_csv=False)
        for record in records:
            writer.write(record)


class _Log:
    """Records written to a file as they come, CSV or JSON lines by its extension."""

    def __init__(self, path):
        self.out = open(path, "w", newline="", encoding="utf-8", errors="surrogateescape")
        self.writer = _RecordWriter(self.out, as_csv=self.is_csv(path))

    @staticmethod
    def is_csv(path) -> bool:
        """Whether the log is CSV (else JSON lines); raises ValueError for a path it cannot tell."""
        extension = os.path.splitext(os.fspath(path))[1].lower()
        if extension not in (".csv", ".jsonl", ".json"):
            raise ValueError(f"log must be a path ending in .csv or .jsonl, not {os.fspath(path)!r}")
        return extension == ".csv"

    def write(self, record: Record) -> None:
        self.writer.write(record)
        self.out.flush()

    def close(self) -> None:
        self.out.close()


# ---------------------------------------------------------------------------------------------------------
# On the workers


def _render_group(group: list, options: dict) -> list:
    """A task: renders (input, output, gain) after (input, output, gain), each to a record. A file that
    cannot be rendered is a failed record; only what could go better elsewhere (memory) escapes, for the
    scheduler's retries."""
    folders: set = set()  # made already, by this task
    return [_render_one(input, output, gain, options, folders) for input, output, gain in group]


def _render_one(input: str, output: str, gain: float, options: dict, folders: set) -> Record:
    record = Record(input, output, FAILED, gain=gain)
    folder = os.path.dirname(output)
    if folder not in folders:
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            record.error = f"cannot write output '{output}': cannot make its folder ({e.strerror})"
            return record
        folders.add(folder)
    try:
        summary = _ombrel.render_file(input, output, gain, **options)
    except _ombrel.RenderError as e:
        record.error = str(e)
        return record
    record.status = RENDERED
    record.frames = summary.frames
    record.seconds = summary.seconds
    record.sample_rate = summary.sample_rate
    record.channels = summary.channels
    record.clipped_samples = summary.clipped_samples
    record.warnings = list(summary.warnings)
    return record


# ---------------------------------------------------------------------------------------------------------
# On the client


@dataclasses.dataclass
class _Job:
    index: int  # in the corpus's order
    input: str
    output: str
    gain: float
    bytes: int


def _gain_source(gain) -> Callable[[str, str], float]:
    """The gain for a file from its relative and full path, as render() takes `gain`; raises _NoGain."""
    if isinstance(gain, bool):
        raise TypeError("gain must be a number from 0 to 1, a mapping from input to gain or a function of the path")
    if isinstance(gain, (int, float)) or hasattr(gain, "__float__") and not callable(gain):
        value = float(gain)
        if not 0.0 <= value <= 1.0:
            raise ValueError(f"gain must be a number from 0 to 1, not {gain!r}")
        return lambda relative, full: value
    if isinstance(gain, Mapping):
        by_path, as_given = {}, {}
        for key, value in gain.items():
            text = os.fsdecode(os.fspath(key))
            by_path[os.path.abspath(text)] = value
            as_given[text] = value

        def from_table(relative, full):
            if full in by_path:
                return by_path[full]
            if relative in as_given:
                return as_given[relative]
            raise _NoGain("the gain mapping has no entry for it (by its path, or its path under the folder given)")

        return from_table
    if callable(gain):
        return lambda relative, full: gain(relative)
    raise TypeError(
        "gain must be a number from 0 to 1, a mapping from input to gain or a function of the path, "
        f"not {type(gain).__name__}"
    )


class _NoGain(Exception):
    pass


def _checked_gain(value) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) and not hasattr(value, "__float__"):
        raise _NoGain(f"its gain must be a number from 0 to 1, not {type(value).__name__}")
    value = float(value)
    if not 0.0 <= value <= 1.0:
        raise _NoGain(f"its gain must be a number from 0 to 1, not {value!r}")
    return value


class _Run:
    """One call of render(): the corpus walked into jobs, the records as they come, and what is left to clean."""

    def __init__(self, walk, gain_of, skip_existing, log, on_record, collect):
        self.walk, self.gain_of, self.skip_existing = walk, gain_of, skip_existing
        self.log, self.on_record, self.collect = log, on_record, collect
        self.records: list = []
        self.count = 0
        # Where this run rendered (folders, and failed outputs by folder): swept for temporary files of
        # renders that a lost worker left, once the run is over.
        self.folders: set = set()
        self.failed_outputs: set = set()

    def add(self, index: int, record: Record) -> None:
        if record.status == FAILED:
            self.failed_outputs.add(record.output)
        if self.log is not None:
            self.log.write(record)
        if self.on_record is not None:
            self.on_record(record)
        if self.collect:
            self.records.append((index, record))

    def jobs(self) -> Iterator[_Job]:
        """The files to render; records for the others (failed, skipped) as the walk passes them."""
        for raw_input, raw_relative, raw_output, size, leftovers, error in self.walk:
            index = self.count
            self.count += 1
            full, relative, output = os.fsdecode(raw_input), os.fsdecode(raw_relative), os.fsdecode(raw_output)
            for leftover in leftovers:
                _remove(os.fsdecode(leftover))
            if error:
                self.add(index, Record(full, output, FAILED, error=error))
                continue
            if self.skip_existing and os.path.isfile(output):
                self.add(index, Record(full, output, SKIPPED))
                continue
            try:
                gain = _checked_gain(self.gain_of(relative, full))
            except _NoGain as e:
                self.add(index, Record(full, output, FAILED, error=f"'{full}' is not rendered: {e}"))
                continue
            self.folders.add(os.path.dirname(output))
            yield _Job(index, full, output, gain, size)

    def finished(self, group: list, outcome: Union[list, BaseException]) -> list:
        """Takes a task's records; returns the jobs to submit again, one by one, when the task was lost."""
        if isinstance(outcome, BaseException):
            if len(group) > 1:
                return [[job] for job in group]
            job = group[0]
            outcome = [
                Record(
                    job.input,
                    job.output,
                    FAILED,
                    gain=job.gain,
                    error=f"rendering '{job.input}' failed where it ran: {type(outcome).__name__}: {outcome}",
                )
            ]
        for job, record in zip(group, outcome):
            self.add(job.index, record)
        return []

    def sweep(self) -> None:
        """Removes temporary files of this run's outputs left by renders that died with their worker: those
        of outputs that are now complete, or failed."""
        for folder in self.folders:
            try:
                entries = list(os.scandir(folder))
            except OSError:
                continue
            for entry in entries:
                owner = _ombrel._temporary_owner(os.fsencode(entry.name))
                if owner is None:
                    continue
                output = os.path.join(folder, os.fsdecode(owner))
                if os.path.isfile(output) or output in self.failed_outputs:
                    _remove(entry.path)


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _grouped(jobs: Iterator[_Job], workers: int, task_files: int, task_bytes: int) -> Iterator[list]:
    """Jobs in groups of up to task_files files and task_bytes bytes of input (at least one file), so that the
    scheduler's cost per task stays small against the work in it. A bounded number of jobs is read ahead;
    when the corpus ends, what is left is split over the workers so that none waits for a last large group.
    """
    ahead: deque = deque()
    ahead_bytes = 0
    ahead_limit = min(max(1, task_files) * max(1, workers) * 2, 200_000)
    files_limit, bytes_limit = task_files, task_bytes
    exhausted = False
    while True:
        while not exhausted and len(ahead) < ahead_limit:
            job = next(jobs, None)
            if job is None:
                exhausted = True
                # The rest of the corpus in even shares, two for each worker, none larger than a task.
                shares = 2 * max(1, workers)
                files_limit = max(1, min(task_files, math.ceil(len(ahead) / shares)))
                bytes_limit = max(1, min(task_bytes, math.ceil(ahead_bytes / shares)))
            else:
                ahead.append(job)
                ahead_bytes += job.bytes
        if not ahead:
            return
        group = [ahead.popleft()]
        size = group[0].bytes
        while ahead and len(group) < files_limit and size + ahead[0].bytes <= bytes_limit:
            size += ahead[0].bytes
            group.append(ahead.popleft())
        ahead_bytes -= size
        yield group


class _LocalCompleted:
    """concurrent.futures in the shape of distributed.as_completed(with_results=True, raise_errors=False):
    add() futures; iterating gives (future, its result or exception) as they finish."""

    def __init__(self):
        self.pending: set = set()
        self.done: deque = deque()

    def add(self, future) -> None:
        self.pending.add(future)

    def __iter__(self):
        while self.pending or self.done:
            if not self.done:
                finished, self.pending = concurrent.futures.wait(
                    self.pending, return_when=concurrent.futures.FIRST_COMPLETED
                )
                self.done.extend(finished)
            future = self.done.popleft()
            yield future, future.exception() or future.result()


class _DaskCompleted:
    """distributed.as_completed, fetching results as they come, with what a failed task raised in place of
    its result (as_completed gives it as (type, exception, traceback))."""

    def __init__(self):
        from distributed import as_completed

        self.completed = as_completed(with_results=True, raise_errors=False)

    def add(self, future) -> None:
        self.completed.add(future)

    def __iter__(self):
        for future, outcome in self.completed:
            if future.status == "error" and isinstance(outcome, tuple):
                outcome = outcome[1]
            yield future, outcome


def _is_dask_client(client) -> bool:
    return type(client).__module__.split(".")[0] == "distributed" and hasattr(client, "scheduler_info")


def _schedule(run: _Run, submit, completed, groups: Iterator[list], in_flight: int, cancel=None) -> None:
    """Keeps up to in_flight tasks submitted and takes their records as they finish. When it is itself
    interrupted, `cancel` gets the tasks still pending."""
    by_future: dict = {}
    try:
        _keep_submitting(run, submit, completed, groups, in_flight, by_future)
    except BaseException:
        if cancel is not None:
            cancel(list(by_future))
        raise


def _keep_submitting(run, submit, completed, groups, in_flight, by_future) -> None:
    def start(group):
        future = submit([(job.input, job.output, job.gain) for job in group])
        by_future[future] = group
        completed.add(future)

    for group in groups:
        start(group)
        if len(by_future) >= in_flight:
            break
    # An outcome is a task's records, or what it raised (it was lost, its worker dying too often): then its
    # files are tried one by one.
    for future, outcome in completed:
        group = by_future.pop(future)
        for single in run.finished(group, outcome):
            start(single)
        while len(by_future) < in_flight:
            group = next(groups, None)
            if group is None:
                break
            start(group)


def render(
    inputs: Union[_Path, Iterable[_Path]],
    out_dir: _Path,
    gain: Union[float, Mapping[_Path, float], Callable[[str], float]] = 0.5,
    *,
    client: Any = None,
    skip_existing: bool = True,
    to: Optional[str] = None,
    format: Optional[str] = None,
    block_size: int = 512,
    settle: bool = True,
    compensate_latency: bool = True,
    jobs: Optional[int] = None,
    in_flight: Optional[int] = None,
    task_files: int = 1000,
    task_bytes: int = 16 << 20,
    retries: int = 2,
    log: Optional[_Path] = None,
    on_record: Optional[Callable[[Record], None]] = None,
    collect: bool = True,
) -> list[Record]:
    """Renders every file of a corpus through Ombrel; returns one Record per file, in the corpus's order.

    inputs: a file or folder, or several; folders are searched recursively for the files libsndfile reads.
    out_dir: where the outputs go, mirroring each file's path under the folder given (made when missing).
    gain: a number from 0 to 1 for every file; a mapping from file to gain, keyed by the file's path (absolute,
        or relative to the working folder) or by its path under the folder given; or a function of the file's
        path under the folder given (the same on every machine, whatever the corpus is mounted at) that
        returns its gain, called on this machine; SeededGains gives seeded random gains. A file without a gain
        from 0 to 1 is a failed record.
    client: a dask.distributed Client: the files become Dask tasks (several small files to a task), at most
        in_flight at a time, so that a corpus of any size streams through; a worker that dies has its tasks
        run again elsewhere by Dask, and task_files and task_bytes set the size of a task. A
        concurrent.futures Executor runs them there (in_flight then defaults from `jobs`). None: a pool of
        `jobs` threads (default: one per core) in this process; the renders run without the global
        interpreter lock, so threads use every core.
    skip_existing: leave outputs that are already there (complete, since they are renamed into place only
        when complete); False renders them again.
    to: None (each input's own format where it is WAV, FLAC or AIFF, else WAV), 'wav', 'flac' or 'aiff'.
    format, block_size, settle, compensate_latency: as for render_file(), for every file.
    in_flight: tasks submitted at a time (default: twice the workers' threads, at least 4).
    retries: how often Dask runs a task again that raised (as when a worker ran out of memory); a task that
        keeps losing its worker is split and its files tried one by one, and a file that still cannot be
        rendered is a failed record.
    log: a path ending in .csv or .jsonl: every record is written there as it comes.
    on_record: called with every record as it comes, on the calling thread.
    collect: False returns an empty list, for corpora too large to keep a record per file in memory
        (with log= or on_record).

    The workers read the inputs and write the outputs at the same paths as this machine: on a cluster, the
    corpus and out_dir are on storage that every machine mounts at the same place.
    """
    if isinstance(inputs, (str, bytes)) or hasattr(inputs, "__fspath__"):
        inputs = [inputs]
    try:
        paths = [os.fsdecode(os.fspath(path)) for path in inputs]
        folder = os.fsdecode(os.fspath(out_dir))
    except TypeError:
        raise TypeError("inputs and out_dir must be paths (str or os.PathLike); inputs may be a list of them") from None
    if not paths:
        raise ValueError("inputs is empty: give a file or folder, or a list of them")
    gain_of = _gain_source(gain)
    if to is not None and to not in ("wav", "flac", "aiff"):
        raise ValueError(f"to must be None, 'wav', 'flac' or 'aiff', not {to!r}")
    if to == "flac" and format == "float32":
        raise ValueError("FLAC holds integer samples only: use format='int24' or 'int16' with to='flac'")
    for name, value, least in (("task_files", task_files, 1), ("task_bytes", task_bytes, 1), ("retries", retries, 0)):
        if isinstance(value, bool) or not isinstance(value, int) or value < least:
            raise ValueError(f"{name} must be a whole number of at least {least}, not {value!r}")
    options = dict(block_size=block_size, format=format, settle=settle, compensate_latency=compensate_latency)
    _check_options(options, os.path.join(folder, "check." + (to or "wav")))
    on_dask = client is not None and not isinstance(client, concurrent.futures.Executor)
    if on_dask and not _is_dask_client(client):
        raise TypeError(
            "client must be a dask.distributed Client, a concurrent.futures Executor or None, "
            f"not {type(client).__name__}"
        )
    workers = jobs if jobs is not None else len(os.sched_getaffinity(0))
    if isinstance(workers, bool) or not isinstance(workers, int) or workers < 1:
        raise ValueError(f"jobs must be a whole number of at least 1, not {jobs!r}")
    if log is not None:
        _Log.is_csv(log)

    os.makedirs(folder, exist_ok=True)
    walk = _ombrel._CorpusWalk([os.fsencode(p) for p in paths], os.fsencode(folder), to or "")
    run = _Run(walk, gain_of, skip_existing, _Log(log) if log is not None else None, on_record, collect)
    try:
        if on_dask:
            threads = max(1, sum(client.nthreads().values()))
            _schedule(
                run,
                lambda group: client.submit(_render_group, group, options, retries=retries, pure=False),
                _DaskCompleted(),
                _grouped(run.jobs(), threads, task_files, task_bytes),
                in_flight or max(4, 2 * threads),
                cancel=client.cancel,
            )
        else:
            pool = client or concurrent.futures.ThreadPoolExecutor(workers, thread_name_prefix="ombrel-corpus")
            try:
                _schedule(
                    run,
                    lambda group: pool.submit(_render_group, group, options),
                    _LocalCompleted(),
                    _grouped(run.jobs(), workers, task_files, task_bytes),
                    in_flight or max(4, 2 * workers),
                )
            finally:
                if client is None:
                    pool.shutdown(wait=True, cancel_futures=True)
    finally:
        if run.log is not None:
            run.log.close()
    run.sweep()
    run.records.sort(key=lambda pair: pair[0])
    return [record for _, record in run.records]


def _check_options(options: dict, output: str) -> None:
    """Raises the TypeError or ValueError that render_file() raises for these options, without touching a
    file: it checks its arguments before it opens any, and os.devnull is no file it renders."""
    try:
        _ombrel.render_file(os.devnull, output, 0.5, **options)
    except _ombrel.RenderError:
        pass
