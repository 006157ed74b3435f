"""The module against the built plug-in as Debian's command-line host runs it, and the product's identity."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import ombrel
from conftest import read_wav, two_tones, write_wav


def test_version_is_the_products(ombrel_render):
    assert ombrel.__version__ == ombrel_render("--version").stdout.split()[-1]


@pytest.mark.parametrize("gain, block", [(0.7, 512), (0.3, 100), (1.0, 4096)])
def test_without_settling_it_is_the_lv2_bundle_in_lv2file(tmp_path, gain, block):
    bundle, uri = os.environ.get("OMBREL_LV2_BUNDLE"), os.environ.get("OMBREL_LV2_URI")
    if not bundle or shutil.which("lv2file") is None:
        pytest.skip("needs the built LV2 bundle and lv2file (Debian package lv2file)")
    audio = two_tones(48000, 48000, 2)
    write_wav(tmp_path / "dry.wav", audio, 48000)
    environment = dict(os.environ, LV2_PATH=os.path.dirname(bundle))
    subprocess.run(
        ["lv2file", "-i", tmp_path / "dry.wav", "-o", tmp_path / "wet.wav", "-b", str(block), "-p", f"Gain:{gain}", uri],
        env=environment,
        check=True,
        capture_output=True,
        timeout=120,
    )
    hosted, rate = read_wav(tmp_path / "wet.wav")
    assert rate == 48000
    ours = ombrel.process(audio, 48000, gain, block_size=block, settle=False, compensate_latency=False)
    np.testing.assert_array_equal(ours, hosted)
