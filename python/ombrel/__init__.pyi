"""Type stub for the ombrel package (the compiled module ombrel._ombrel)."""

import os
from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import corpus as corpus

__version__: str

_Audio = Union[npt.NDArray[np.float32], npt.NDArray[np.float64]]
_Path = Union[str, os.PathLike[str]]

def process(
    audio: _Audio,
    sample_rate: float,
    gain: float = 0.5,
    *,
    block_size: int = 512,
    settle: bool = True,
    compensate_latency: bool = True,
) -> npt.NDArray[np.float32]:
    """Runs audio, shaped (frames,), (channels, frames) or (batch, channels, frames), through Ombrel; returns
    a new float32 array of the same shape."""
    ...

class Saturator:
    """A streaming instance; copies and pickles carry its settings and start from rest."""

    def __init__(self, sample_rate: float, gain: float = 0.5, channels: int = 2, settle: bool = True) -> None: ...
    def process(self, chunk: _Audio) -> npt.NDArray[np.float32]:
        """Runs one chunk, (channels, frames) or (frames,) when mono, as the next host block."""
        ...
    def reset(self) -> None:
        """Back to rest, as newly made."""
        ...
    gain: float
    @property
    def latency(self) -> int: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def channels(self) -> int: ...
    @property
    def settle(self) -> bool: ...
    def __copy__(self) -> "Saturator": ...
    def __deepcopy__(self, memo: dict) -> "Saturator": ...

class RenderSummary:
    """What render_file made: ombrel-render's summary line, and every warning."""

    @property
    def output(self) -> str: ...
    @property
    def frames(self) -> int: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def channels(self) -> int: ...
    @property
    def container(self) -> Literal["WAV", "FLAC", "AIFF"]: ...
    @property
    def format(self) -> Literal["float32", "int24", "int16"]: ...
    @property
    def gain(self) -> float: ...
    @property
    def clipped_samples(self) -> int: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def seconds(self) -> float: ...

class RenderError(RuntimeError):
    """A render of a file failed; the message says what was wrong and names the file."""

def render_file(
    input: _Path,
    output: _Path,
    gain: float = 0.5,
    *,
    block_size: int = 512,
    format: Optional[Literal["float32", "int24", "int16"]] = None,
    settle: bool = True,
    compensate_latency: bool = True,
) -> RenderSummary:
    """Renders one audio file to another as ombrel-render does; raises RenderError with its message."""
    ...
