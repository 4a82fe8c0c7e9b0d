"""Benchmark cases, one module per subsystem; see bench/run.py."""

from dataclasses import dataclass
from typing import Any, Callable, Optional


@dataclass
class Case:
    name: str
    setup: Callable[[], Any]
    ours: Callable[[Any], Any]
    reference: Callable[[Any], Any]
    target: float = 0.0
    check: Optional[Callable[[Any], None]] = None
    teardown: Optional[Callable[[Any], None]] = None
