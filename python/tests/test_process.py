"""ombrel.process: the same render as ombrel-render and as the plug-in, batches, settling, and a clear error for
anything it cannot take."""

import sys
import threading
import time

import numpy as np
import pytest

import ombrel
from conftest import read_wav, sine, two_tones, write_wav


@pytest.mark.parametrize(
    "rate, channels, gain, options",
    [
        (48000, 2, 0.7, []),
        (44100, 1, 0.33, ["--block", "100"]),
        (96000, 2, 1.0, ["--no-latency-compensation"]),
        (16000, 2, 0.05, ["--as-host"]),
        (22050, 1, 0.5, ["--as-host", "--no-latency-compensation", "--block", "333"]),
        (192000, 2, 0.85, ["--block", "4096"]),
    ],
)
def test_equals_ombrel_render_bit_for_bit(tmp_path, ombrel_render, rate, channels, gain, options):
    audio = two_tones(rate, 12345, channels)
    write_wav(tmp_path / "in.wav", audio, rate)
    done = ombrel_render(tmp_path / "in.wav", tmp_path / "out.wav", "--gain", gain, *options)
    assert done.returncode == 0, done.stderr
    rendered, rendered_rate = read_wav(tmp_path / "out.wav")

    block = int(options[options.index("--block") + 1]) if "--block" in options else 512
    ours = ombrel.process(
        audio,
        rate,
        gain,
        block_size=block,
        settle="--as-host" not in options,
        compensate_latency="--no-latency-compensation" not in options,
    )
    assert rendered_rate == rate
    np.testing.assert_array_equal(np.atleast_2d(ours), rendered)


def test_a_batch_item_is_what_a_single_call_gives():
    rate = 44100
    batch = np.stack([two_tones(rate, 5000, 2, seed) for seed in range(4)])
    for settle in (True, False):
        out = ombrel.process(batch, rate, 0.6, block_size=256, settle=settle)
        assert out.shape == batch.shape and out.dtype == np.float32
        for item in range(len(batch)):
            np.testing.assert_array_equal(
                out[item], ombrel.process(batch[item], rate, 0.6, block_size=256, settle=settle)
            )
    # Mono: (frames,) and (1, frames) are the same signal.
    np.testing.assert_array_equal(ombrel.process(batch[0, 0], rate)[None, :], ombrel.process(batch[0, :1], rate))


def test_float64_and_views_are_processed_as_their_float32_copies():
    audio = two_tones(48000, 3000, 2)
    expected = ombrel.process(audio, 48000)
    np.testing.assert_array_equal(ombrel.process(audio.astype(np.float64), 48000), expected)
    np.testing.assert_array_equal(ombrel.process(np.asfortranarray(audio), 48000), expected)
    np.testing.assert_array_equal(ombrel.process(np.ascontiguousarray(audio.T).T, 48000), expected)
    wide = np.zeros((2, 6000), np.float32)
    wide[:, ::2] = audio
    np.testing.assert_array_equal(ombrel.process(wide[:, ::2], 48000), expected)
    # The input is left as it was.
    np.testing.assert_array_equal(wide[:, ::2], audio)


def level_db(samples, rate, start_seconds, seconds=0.01):
    start = int(start_seconds * rate)
    window = samples[start : start + int(seconds * rate)]
    return 20 * np.log10(np.sqrt(np.mean(window.astype(np.float64) ** 2)))


@pytest.mark.parametrize("rate", [8000, 44100, 48000, 96000])
@pytest.mark.parametrize("gain", [0.0, 0.5, 1.0])
def test_settled_the_first_sample_has_full_level(rate, gain):
    audio = sine(440.0, rate, int(rate * 1.2))
    settled = ombrel.process(audio, rate, gain)
    steady = level_db(settled, rate, 1.1)
    assert abs(level_db(settled, rate, 0.0) - steady) < 0.5
    # As a host starts it, the knob fades in from 0: what settling removes.
    as_host = ombrel.process(audio, rate, gain, settle=False)
    assert level_db(as_host, rate, 0.0) < steady - 3.0


def test_another_thread_runs_while_process_works():
    # With a switch interval far longer than the test, a Python thread only gets the interpreter when the
    # one holding it lets go; so the counter can advance between the two reads only if process() let go.
    # The counter lets go at each step (sleeping), so that the main thread gets the interpreter back.
    audio = two_tones(48000, 48000 * 20, 2)
    count = 0
    started, stop = threading.Event(), threading.Event()

    def counter():
        nonlocal count
        started.set()
        while not stop.is_set():
            count += 1
            time.sleep(0.001)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=counter)
    try:
        thread.start()
        started.wait()
        before = count
        ombrel.process(audio, 48000, 0.5)
        after = count
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        thread.join()
    assert after > before


def test_several_threads_give_what_one_gives():
    batch = np.stack([two_tones(48000, 20000, 2, seed) for seed in range(8)])
    expected = ombrel.process(batch, 48000, 0.4)
    results = [None] * len(batch)

    def work(i):
        results[i] = ombrel.process(batch[i], 48000, 0.4)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(batch))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    np.testing.assert_array_equal(np.stack(results), expected)


GOOD = np.zeros((2, 100), np.float32)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: ombrel.process([0.1, 0.2], 48000), TypeError, "must be a numpy array"),
        (lambda: ombrel.process(GOOD.astype(np.int16), 48000), TypeError, "float32 or float64"),
        (lambda: ombrel.process(GOOD.astype(np.complex64), 48000), TypeError, "float32 or float64"),
        (lambda: ombrel.process(np.zeros((3, 100), np.float32), 48000), ValueError, "1 or 2 channels"),
        (lambda: ombrel.process(np.zeros((48000, 2), np.float32), 48000), ValueError, "pass audio.T"),
        (lambda: ombrel.process(np.zeros((4, 48000, 2), np.float32), 48000), ValueError, "transpose(0, 2, 1)"),
        (lambda: ombrel.process(np.zeros((2, 2, 2, 2), np.float32), 48000), ValueError, "(batch, channels, frames)"),
        (lambda: ombrel.process(np.float32(0.5), 48000), TypeError, "must be a numpy array"),
        (lambda: ombrel.process(np.zeros(0, np.float32), 48000), ValueError, "empty"),
        (lambda: ombrel.process(np.zeros((2, 0), np.float32), 48000), ValueError, "empty"),
        (lambda: ombrel.process(np.zeros((0, 2, 10), np.float32), 48000), ValueError, "empty"),
        (lambda: ombrel.process(GOOD, 48000, float("nan")), ValueError, "gain must be a number from 0 to 1"),
        (lambda: ombrel.process(GOOD, 48000, 1.01), ValueError, "gain must be a number from 0 to 1"),
        (lambda: ombrel.process(GOOD, 48000, -0.5), ValueError, "gain must be a number from 0 to 1"),
        (lambda: ombrel.process(GOOD, 48000, "0.5"), TypeError, "gain must be a number"),
        (lambda: ombrel.process(GOOD, float("nan")), ValueError, "positive, finite"),
        (lambda: ombrel.process(GOOD, float("inf")), ValueError, "positive, finite"),
        (lambda: ombrel.process(GOOD, 0), ValueError, "positive, finite"),
        (lambda: ombrel.process(GOOD, -48000), ValueError, "positive, finite"),
        (lambda: ombrel.process(GOOD, 4000), ValueError, "from 8000 to 768000"),
        (lambda: ombrel.process(GOOD, 10_000_000), ValueError, "from 8000 to 768000"),
        (lambda: ombrel.process(GOOD, "48000"), TypeError, "sample_rate must be a number"),
        (lambda: ombrel.process(GOOD, 48000, block_size=0), ValueError, "block_size must be from 1"),
        (lambda: ombrel.process(GOOD, 48000, block_size=2**21), ValueError, "block_size must be from 1"),
        (lambda: ombrel.process(GOOD, 48000, block_size=512.0), TypeError, "whole number"),
        (lambda: ombrel.process(GOOD, 48000, 0.5, 512), TypeError, "block_size: object = 512"),
    ],
)
def test_bad_input_gets_an_error_that_says_what_to_pass(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_numpy_scalars_and_exact_steps_are_taken():
    audio = two_tones(48000, 2000, 2)
    expected = ombrel.process(audio, 48000, 0.7)
    np.testing.assert_array_equal(ombrel.process(audio, np.float64(48000.0), np.float32(0.7)), expected)
    # A gain between two steps goes to the nearer one, as the plug-in's parameter does.
    np.testing.assert_array_equal(ombrel.process(audio, 48000, 0.7049), expected)
    np.testing.assert_array_equal(ombrel.process(audio, 48000, 0.705), ombrel.process(audio, 48000, 0.71))
