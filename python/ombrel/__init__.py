"""Ombrel, the one-knob saturator, offline: numpy arrays and audio files.

    process(audio, sample_rate, gain=0.5, *, block_size=512, settle=True, compensate_latency=True)
    Saturator(sample_rate, gain=0.5, channels=2, settle=True)
    render_file(input, output, gain=0.5, *, block_size=512, format=None, settle=True, compensate_latency=True)
    corpus.render(inputs, out_dir, gain=0.5, *, client=None, skip_existing=True, ...)
        many files, on a pool of threads or as the tasks of a Dask cluster (the submodule ombrel.corpus)

See help() on each, and the module's README section "Python".
"""

from ._ombrel import RenderError, RenderSummary, Saturator, __version__, process, render_file
from . import corpus

__all__ = ["process", "Saturator", "render_file", "RenderSummary", "RenderError", "corpus", "__version__"]
