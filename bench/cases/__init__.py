"""Benchmark cases, one module per subsystem; see bench/run.py."""

import importlib.util
from dataclasses import dataclass
from pathlib import Path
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


def redis_server():
    """A private redis-server on a free loopback port, started as the test suite starts its own."""
    path = Path(__file__).resolve().parents[2] / "tests" / "redis_process.py"
    spec = importlib.util.spec_from_file_location("redis_process", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.running()
