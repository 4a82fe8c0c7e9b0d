"""Switches that make the client behave like a restricted account, an older release or a broken network.

Call reset() after each test (an autouse fixture is the easy way).
"""
import kovrac

from . import _switches, stocks

DEFAULT_VERSION = "2.12.0"
DATA_SETS = _switches.DATA_SETS


def deny_permission(data_set):
    """Make the queries of `data_set` ("open_auction" or "futures_trading_parameters") raise PermissionDenied."""
    if data_set not in DATA_SETS:
        raise ValueError(f"unknown data set {data_set!r}; use one of {', '.join(DATA_SETS)}")
    _switches.denied.add(data_set)


def remove_share_transformation():
    """Take get_share_transformation off the package, as in releases that lack it (AttributeError on use)."""
    kovrac.__dict__.pop("get_share_transformation", None)


def break_raw_channel():
    """Make client.get_client().execute raise ConnectionError."""
    _switches.raw_channel_broken = True


def set_version(version):
    """Replace kovrac.__version__, e.g. by an old release number."""
    kovrac.__version__ = version


def reset():
    """Restore every switch to its default."""
    _switches.denied.clear()
    _switches.raw_channel_broken = False
    kovrac.get_share_transformation = stocks.get_share_transformation
    kovrac.__version__ = DEFAULT_VERSION
