"""What the tests of the Python module share: test signals, WAV files written and read without libraries
beyond numpy, and the built programs and bundle (paths from the environment CTest sets)."""

import os
import struct
import subprocess

import numpy as np
import pytest


def sine(frequency, rate, frames, amplitude=0.5, channels=1):
    t = np.arange(frames) / rate
    wave = (amplitude * np.sin(2 * np.pi * frequency * t)).astype(np.float32)
    return wave if channels == 1 else np.stack([wave] * channels)


def two_tones(rate, frames, channels=2, seed=1):
    """A sine on the left, the sine with noise on the right: different on each channel."""
    rng = np.random.default_rng(seed)
    left = sine(330.0, rate, frames, 0.6)
    if channels == 1:
        return left
    right = (left + rng.uniform(-0.2, 0.2, frames)).astype(np.float32)
    return np.stack([left, right])


def write_wav(path, audio, rate):
    """A 32-bit float WAV file of `audio`, shaped (frames,) or (channels, frames)."""
    audio = np.atleast_2d(np.asarray(audio, dtype="<f4"))
    channels, frames = audio.shape
    data = audio.T.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, int(rate), int(rate) * channels * 4, channels * 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """(audio shaped (channels, frames) as float32, rate) from a WAV file of float32, or 16- or 24-bit
    integers, plain or WAVE_FORMAT_EXTENSIBLE."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path} is not a WAV file"
    position, fmt, data = 12, None, None
    while position + 8 <= len(raw):
        name, size = raw[position : position + 4], struct.unpack("<I", raw[position + 4 : position + 8])[0]
        body = raw[position + 8 : position + 8 + size]
        if name == b"fmt ":
            fmt = body
        elif name == b"data":
            data = body
        position += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    if tag == 3:
        samples = np.frombuffer(data, "<f4")
    elif bits == 16:
        samples = np.frombuffer(data, "<i2") / np.float32(32768)
    else:
        triples = np.frombuffer(data, np.uint8).reshape(-1, 3).astype(np.int32)
        samples = ((triples[:, 0] << 8 | triples[:, 1] << 16 | triples[:, 2] << 24) >> 8) / np.float32(8388608)
    return samples.astype(np.float32).reshape(-1, channels).T.copy(), rate


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (the test runs under CTest, after the build)")
    return path


@pytest.fixture
def ombrel_render():
    """Runs the built ombrel-render with these arguments; returns the finished process."""
    path = program("OMBREL_RENDER")

    def run(*args):
        return subprocess.run([path, *map(str, args)], capture_output=True, text=True, timeout=300)

    return run
