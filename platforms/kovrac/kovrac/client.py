"""The raw request channel: columns travel as binary buffers instead of data frames."""
import numpy as np
import pandas as pd

from . import _dates, _switches, _universe
from ._series import tick_day

_TICK_COLUMNS = (
    "last", "high", "low", "volume", "open_interest", "total_turnover",
    *(f"{side}{level}" for level in range(1, 6) for side in "ab"),
    *(f"{side}{level}_v" for level in range(1, 6) for side in "ab"),
)


def _tick_buffers(order_book_id, start_date, end_date, field_names):
    """{name: (bytes, dtype text)} of the ticks of the trading days in the range, or None without ticks.

    "date" (YYYYMMDD, "<u4") is each tick's calendar date and "time"
    (HHMMSSmmm, "<u4") its clock time; every other column is "<f8".
    """
    unknown = [name for name in field_names if name not in ("date", "time", *_TICK_COLUMNS)]
    if unknown:
        raise ValueError(f"unknown tick fields {unknown}")
    _universe.require(order_book_id)
    days = [ticks for pos in _dates.served_positions(start_date, end_date)
            if (ticks := tick_day(order_book_id, pos)) is not None]
    if not days:
        return None
    times = pd.DatetimeIndex(np.concatenate([ticks["datetime"] for ticks in days]))
    derived = {
        "date": (times.year * 10000 + times.month * 100 + times.day).to_numpy("<u4"),
        "time": (times.hour * 10_000_000 + times.minute * 100_000 + times.second * 1000
                 + times.microsecond // 1000).to_numpy("<u4"),
    }
    buffers = {}
    for name in field_names:
        values = derived[name] if name in derived else np.concatenate([t[name] for t in days]).astype("<f8")
        buffers[name] = (values.tobytes(), values.dtype.str)
    return buffers


class Client:
    """The connected client: `execute(method, *args)` runs one raw request."""

    def execute(self, method, *args, **kwargs):
        if _switches.raw_channel_broken:
            raise ConnectionError("the raw request channel is unavailable (switched off by kovrac.testing)")
        if method != "get_tickbar":
            raise ValueError(f"unknown raw request {method!r}; only 'get_tickbar' is served")
        return self._get_tickbar(*args, **kwargs)

    @staticmethod
    def _get_tickbar(order_book_id, start_date, end_date, field_names, market="cn"):
        """[] without ticks, else [(order_book_id, {name: (buffer, dtype text)})] for the whole range."""
        if market != "cn":
            raise ValueError(f"unknown market {market!r}; only 'cn' is served")
        buffers = _tick_buffers(order_book_id, start_date, end_date, list(field_names))
        return [] if buffers is None else [(order_book_id, buffers)]


_CLIENT = Client()


def get_client():
    return _CLIENT
