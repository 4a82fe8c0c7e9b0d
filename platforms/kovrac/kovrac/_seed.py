"""Stable seeds: the same instrument and day give the same numbers in every process."""
import zlib

import numpy as np


def rng_for(*parts):
    """A generator seeded from the text of `parts` (crc32, never the per-process `hash`)."""
    return np.random.default_rng(zlib.crc32("|".join(map(str, parts)).encode()))
