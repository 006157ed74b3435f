"""ombrel.render_file: ombrel-render's renders, summaries and messages, and never a partial output."""

import os
import pickle

import numpy as np
import pytest

import ombrel
from conftest import read_wav, two_tones, write_wav


@pytest.fixture
def dry(tmp_path):
    path = tmp_path / "dry.wav"
    write_wav(path, two_tones(48000, 30000, 2), 48000)
    return path


@pytest.mark.parametrize(
    "name, gain, keywords, options",
    [
        ("out.wav", 0.7, {}, []),
        ("out16.wav", 0.705, {"format": "int16", "block_size": 100}, ["--format", "int16", "--block", "100"]),
        ("host.wav", 0.3, {"settle": False, "compensate_latency": False}, ["--as-host", "--no-latency-compensation"]),
        ("out.flac", 1.0, {}, []),
        ("out.aiff", 0.0, {"format": "int24"}, ["--format", "int24"]),
    ],
)
def test_renders_what_ombrel_render_renders(tmp_path, dry, ombrel_render, name, gain, keywords, options):
    ours, theirs = tmp_path / "a" / name, tmp_path / "b" / name
    ours.parent.mkdir()
    theirs.parent.mkdir()
    summary = ombrel.render_file(dry, ours, gain, **keywords)
    done = ombrel_render(dry, theirs, "--gain", gain, *options)
    assert done.returncode == 0, done.stderr

    assert ours.read_bytes() == theirs.read_bytes()
    assert str(summary) == done.stdout.strip().replace(str(theirs), str(ours))
    assert summary.output == str(ours)
    assert (summary.frames, summary.sample_rate, summary.channels) == (30000, 48000, 2)
    assert summary.seconds == 0.625
    assert summary.gain == round(gain + 1e-9, 2)
    # Notes and warnings: the renderer's lines, without its name.
    lines = [line.removeprefix("ombrel-render: ").removeprefix("warning: ") for line in done.stderr.splitlines()]
    assert [w.replace("gain ", "--gain ", 1) if w.startswith("gain ") else w for w in summary.warnings] == lines
    assert pickle.loads(pickle.dumps(summary)).warnings == summary.warnings


def test_counts_clipped_samples(tmp_path):
    square = np.sign(np.sin(np.arange(24000) * 2 * np.pi * 10 / 48000)).astype(np.float32)
    write_wav(tmp_path / "square.wav", np.stack([square, square]), 48000)
    summary = ombrel.render_file(tmp_path / "square.wav", tmp_path / "out.wav", 0.0, format="int16")
    assert summary.clipped_samples > 0
    assert summary.warnings == [
        f"{summary.clipped_samples} samples were beyond full scale and clipped in the int16 output "
        "(float32 output keeps them)"
    ]
    rendered, _ = read_wav(tmp_path / "out.wav")
    assert rendered.max() == 32767 / 32768 and rendered.min() == -1.0


def test_a_failed_render_raises_the_renderers_message_and_leaves_no_output(tmp_path, dry, ombrel_render):
    (tmp_path / "text.wav").write_text("not audio")
    (tmp_path / "keep.wav").write_text("an earlier render")
    (tmp_path / "sub").mkdir()
    cases = [
        (tmp_path / "missing.wav", tmp_path / "out.wav", {}, "no such file"),
        (tmp_path / "text.wav", tmp_path / "keep.wav", {}, "is not a readable audio file"),
        (dry, tmp_path / "sub", {}, "it is a folder"),
        (dry, dry, {}, "is the input file"),
        (dry, tmp_path / "out.mp3", {}, ".wav, .flac, .aiff or .aif"),
        (dry, tmp_path / "nowhere" / "out.wav", {}, "the folder does not exist"),
        (dry, tmp_path / "out.flac", {"format": "float32"}, "FLAC holds integer samples only"),
    ]
    before = sorted(os.listdir(tmp_path))
    for source, target, keywords, message in cases:
        with pytest.raises(ombrel.RenderError) as raised:
            ombrel.render_file(source, target, **keywords)
        assert message in str(raised.value)
        if not keywords:
            done = ombrel_render(source, target)
            assert done.returncode == 1
            assert done.stderr.strip() == f"ombrel-render: {raised.value}"
    assert sorted(os.listdir(tmp_path)) == before
    assert (tmp_path / "keep.wav").read_text() == "an earlier render"
    assert issubclass(ombrel.RenderError, RuntimeError)


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"gain": 1.5}, ValueError, "gain must be a number from 0 to 1"),
        ({"gain": "loud"}, TypeError, "gain must be a number"),
        ({"block_size": 0}, ValueError, "block_size must be from 1"),
        ({"format": "mp3"}, ValueError, "format must be None, 'float32', 'int24' or 'int16'"),
        ({"format": 16}, TypeError, "format must be None"),
        ({"output": 42}, TypeError, "output must be a path"),
    ],
)
def test_arguments_it_cannot_take_are_refused_before_any_file_is_touched(tmp_path, dry, keywords, error, message):
    arguments = {"input": dry, "output": tmp_path / "out.wav", **keywords}
    with pytest.raises(error, match=message):
        ombrel.render_file(**arguments)
    assert not (tmp_path / "out.wav").exists()
