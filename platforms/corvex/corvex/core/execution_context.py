"""The phase the run is in, and the guard of phase-restricted API functions.

The runner enters a phase around each strategy call:

    with ExecutionContext(EXECUTION_PHASE.ON_BAR):
        strategy.handle_bar(context, bar_dict)

Outside any such block the phase is ``EXECUTION_PHASE.GLOBAL``.
"""
import functools

from corvex.const import EXECUTION_PHASE


class PhaseError(RuntimeError):
    pass


class ExecutionContext:
    _phases = [EXECUTION_PHASE.GLOBAL]

    def __init__(self, phase):
        self._phase = phase

    def __enter__(self):
        ExecutionContext._phases.append(self._phase)
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        ExecutionContext._phases.pop()

    @classmethod
    def phase(cls):
        return cls._phases[-1]

    @staticmethod
    def enforce_phase(*phases):
        """Reject calls of the decorated function made outside ``phases``."""
        allowed = frozenset(phases)

        def decorator(func):
            @functools.wraps(func)
            def wrapper(*args, **kwargs):
                current = ExecutionContext.phase()
                if current not in allowed:
                    raise PhaseError("{} may not be called in phase {}; it is allowed in {}".format(
                        func.__name__, current.name, ", ".join(sorted(p.name for p in allowed))))
                return func(*args, **kwargs)
            return wrapper
        return decorator
