"""Memoisation for the engine and its mods.

``lru_cache`` is the standard library's least-recently-used cache: the
wrapper offers ``cache_info()`` and ``cache_clear()`` and, placed on a method,
binds ``self`` (which then becomes part of the key). Arguments must be
hashable: pass tuples, not lists.
"""
import functools as _functools


def lru_cache(maxsize=128, typed=False):
    """``lru_cache(n)`` keeps at most n results; ``lru_cache(None)`` keeps all."""
    if callable(maxsize):  # used bare, as @lru_cache
        return _functools.lru_cache(maxsize=128, typed=typed)(maxsize)
    return _functools.lru_cache(maxsize=maxsize, typed=typed)
