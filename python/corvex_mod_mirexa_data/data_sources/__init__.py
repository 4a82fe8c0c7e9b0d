"""Data sources of the plug-in.

The exports are imported on first use, so that a run loads only the modules of the
components it installs (a backtest never imports the Redis client).
"""

import importlib

_EXPORTS = {
    "BundleDataSource": ".bundle_source",
    "PaperSource": ".paper_source",
    "KovraDataSource": ".online_source",
}

__all__ = list(_EXPORTS)


def __getattr__(name):
    try:
        module = _EXPORTS[name]
    except KeyError:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name)) from None
    value = getattr(importlib.import_module(module, __name__), name)
    globals()[name] = value
    return value
