"""ombrel.Saturator: streaming with the state kept, settings carried by copies and pickles, one thread at a time."""

import copy
import multiprocessing
import pickle

import numpy as np
import pytest

import ombrel
import workers
from conftest import two_tones


def chunked(saturator, audio, sizes):
    pieces, position = [], 0
    for size in sizes:
        pieces.append(saturator.process(audio[..., position : position + size]))
        position += size
    pieces.append(saturator.process(audio[..., position:]))
    return np.concatenate(pieces, axis=-1)


@pytest.mark.parametrize("rate, channels", [(48000, 2), (44100, 1), (8000, 2), (192000, 1)])
def test_chunked_equals_one_shot_bit_for_bit(rate, channels):
    audio = two_tones(rate, 30000, channels)
    rng = np.random.default_rng(3)
    sizes = list(rng.integers(1, 3000, 20))
    whole = ombrel.Saturator(rate, 0.8, channels).process(audio)
    np.testing.assert_array_equal(chunked(ombrel.Saturator(rate, 0.8, channels), audio, sizes), whole)
    # One-shot, it is what process() gives a host block of that length, with the latency kept.
    np.testing.assert_array_equal(
        whole, ombrel.process(audio, rate, 0.8, block_size=audio.shape[-1], compensate_latency=False)
    )


def test_unsettled_chunks_are_host_blocks():
    audio = two_tones(48000, 20000, 2)
    saturator = ombrel.Saturator(48000, 0.6, settle=False)
    np.testing.assert_array_equal(
        chunked(saturator, audio, [512] * 39),
        ombrel.process(audio, 48000, 0.6, block_size=512, settle=False, compensate_latency=False),
    )


def test_gain_changes_from_the_next_chunk_smoothed():
    audio = two_tones(48000, 48000, 2)
    saturator = ombrel.Saturator(48000, 0.2)
    first = saturator.process(audio[:, :24000])
    saturator.gain = 0.9
    assert saturator.gain == 0.9
    second = saturator.process(audio[:, 24000:])
    np.testing.assert_array_equal(first, ombrel.Saturator(48000, 0.2).process(audio)[:, :24000])
    # The knob moves from 0.2 towards 0.9 over the second chunk: neither jumping nor staying.
    at_02 = ombrel.Saturator(48000, 0.2).process(audio)[:, 24000:]
    at_09 = ombrel.Saturator(48000, 0.9).process(audio)[:, 24000:]
    start, end = slice(0, 48), slice(-4800, None)
    assert np.abs(second[:, start] - at_02[:, start]).max() < np.abs(second[:, start] - at_09[:, start]).max()
    assert np.abs(second[:, end] - at_09[:, end]).max() < np.abs(second[:, end] - at_02[:, end]).max() / 10

    # A gain between steps goes to the nearer one; a bad one is refused and changes nothing.
    saturator.gain = 0.705
    assert saturator.gain == 0.71
    with pytest.raises(ValueError, match="gain must be a number from 0 to 1"):
        saturator.gain = 2.0
    assert saturator.gain == 0.71


def test_reset_and_copies_start_from_rest_with_the_same_settings():
    audio = two_tones(44100, 8000, 2)
    fresh = ombrel.Saturator(44100, 0.4).process(audio)
    used = ombrel.Saturator(44100, 0.4)
    used.process(audio)
    assert not np.array_equal(used.process(audio), fresh)

    for twin in (copy.copy(used), copy.deepcopy(used), pickle.loads(pickle.dumps(used))):
        assert (twin.sample_rate, twin.gain, twin.channels, twin.settle) == (44100, 0.4, 2, True)
        assert twin.latency == used.latency == 4
        np.testing.assert_array_equal(twin.process(audio), fresh)
    used.reset()
    np.testing.assert_array_equal(used.process(audio), fresh)
    assert "copy" in ombrel.Saturator.__doc__ and "from rest" in ombrel.Saturator.__doc__


def test_a_pickled_saturator_works_in_a_spawned_pool():
    audio = two_tones(48000, 12000, 2)
    chunks = [audio[:, :5000], audio[:, 5000:]]
    saturator = ombrel.Saturator(48000, 0.75)
    expected = workers.run_saturator(copy.copy(saturator), chunks)
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        results = pool.starmap(workers.run_saturator, [(saturator, chunks)] * 2)
    for result in results:
        for got, want in zip(result, expected):
            np.testing.assert_array_equal(got, want)


def test_mono_takes_frames_alone_and_a_wrong_layout_is_refused():
    mono = ombrel.Saturator(48000, channels=1)
    assert mono.process(np.zeros(100, np.float32)).shape == (100,)
    assert mono.process(np.zeros((1, 100))).shape == (1, 100)
    stereo = ombrel.Saturator(48000)
    for chunk, message in [
        (np.zeros(100, np.float32), "made for 2"),
        (np.zeros((1, 100), np.float32), "made for 2"),
        (np.zeros((100, 2), np.float32), "pass audio.T"),
        (np.zeros((3, 2, 100), np.float32), "one Saturator per item"),
    ]:
        with pytest.raises(ValueError, match=message):
            stereo.process(chunk)
    for args, error, message in [
        ((48000, 0.5, 3), ValueError, "channels must be 1"),
        ((48000, 0.5, 2.0), TypeError, "channels must be 1 or 2"),
        ((1000,), ValueError, "from 8000 to 768000"),
        ((48000, float("nan")), ValueError, "gain must be"),
    ]:
        with pytest.raises(error, match=message):
            ombrel.Saturator(*args)
