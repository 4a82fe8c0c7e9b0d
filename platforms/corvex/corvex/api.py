"""The strategy API namespace.

Everything registered here is visible to strategies by name: the runner puts
the whole namespace into the globals of a strategy file. Registered objects
are also attributes of this module, so ``from corvex.api import fund`` works
once the mod that publishes ``fund`` has been imported.
"""
import sys

strategy_api = {}

_module = sys.modules[__name__]
_RESERVED = frozenset(("strategy_api", "register_api", "export_as_api", "sys"))


def register_api(name, obj):
    """Publish ``obj`` to strategies under ``name``; a later registration replaces an earlier one."""
    if not isinstance(name, str) or not name.isidentifier():
        raise ValueError("strategy API names must be Python identifiers, got {!r}".format(name))
    if name in _RESERVED or name.startswith("_"):
        raise ValueError("the name {!r} is reserved by corvex.api; choose another name".format(name))
    strategy_api[name] = obj
    setattr(_module, name, obj)
    return obj


def export_as_api(obj):
    """Decorator form of ``register_api``: publishes ``obj`` under its ``__name__``."""
    return register_api(obj.__name__, obj)
