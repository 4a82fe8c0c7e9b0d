"""Instruments, the trading calendar and the yield curve."""
import functools

import numpy as np
import pandas as pd

from . import _dates, _universe
from ._seed import rng_for
from ._series import mean_reverting_walk

INSTRUMENT_TYPES = ("CS", "INDX", "ETF", "LOF", "Future")
TENORS = {"0S": 0.0, "1M": 1 / 12, "2M": 2 / 12, "3M": 0.25, "6M": 0.5, "9M": 0.75, "1Y": 1.0, "2Y": 2.0,
          "3Y": 3.0, "4Y": 4.0, "5Y": 5.0, "6Y": 6.0, "7Y": 7.0, "8Y": 8.0, "9Y": 9.0, "10Y": 10.0,
          "15Y": 15.0, "20Y": 20.0, "30Y": 30.0, "40Y": 40.0, "50Y": 50.0}


def all_instruments(type=None, date=None):
    """One row per instrument (order_book_id, symbol, type, exchange, listed_date, …), of `type` (a text or a
    list) and listed on `date` when given."""
    types = None if type is None else set([type] if isinstance(type, str) else type)
    if types is not None and not types <= set(INSTRUMENT_TYPES):
        raise ValueError(f"unknown instrument type in {sorted(types)}; use some of {', '.join(INSTRUMENT_TYPES)}")
    day = None if date is None else _dates.to_date(date).isoformat()
    rows = [dict(vars(i)) for i in _universe.INSTRUMENTS.values()
            if (types is None or i.type in types) and (day is None or i.listed_date <= day <= i.de_listed_date)]
    return pd.DataFrame(rows) if rows else pd.DataFrame(columns=["order_book_id", "symbol", "type"])


def instruments(order_book_ids):
    """The instrument of one id (None when unknown), or the list of the known ones of a list of ids."""
    def copy(oid):
        known = _universe.INSTRUMENTS.get(oid)
        return None if known is None else _universe.Instrument(vars(known))

    if isinstance(order_book_ids, str):
        return copy(order_book_ids)
    return [i for i in map(copy, order_book_ids) if i is not None]


def get_trading_dates(start_date, end_date):
    """Trading dates from `start_date` to `end_date`, both included, as datetime.date values."""
    positions = _dates.positions_between(start_date, end_date)
    return _dates.TRADING_DAYS[positions].tolist()


@functools.lru_cache(maxsize=None)
def _curve_factors():
    """Level, slope and curvature of every calendar day."""
    n = len(_dates.TRADING_DAYS)
    rng = rng_for("yield_curve")
    level = 0.035 + mean_reverting_walk(rng, n, 0.998, 0.0003)
    slope = -0.01 + mean_reverting_walk(rng, n, 0.995, 0.0003)
    curvature = mean_reverting_walk(rng, n, 0.99, 0.0004)
    return level, slope, curvature


def get_yield_curve(start_date=None, end_date=None, tenor=None):
    """Yields (decimals) indexed by trading date, one column per tenor ("0S", "1M", … "50Y"); None without days.

    The end defaults to today, the start to the end; `tenor` is a name or a list of names.
    """
    names = list(TENORS) if tenor is None else ([tenor] if isinstance(tenor, str) else list(tenor))
    unknown = [name for name in names if name not in TENORS]
    if unknown:
        raise ValueError(f"unknown tenors {unknown}; use some of {', '.join(TENORS)}")
    end = _dates.today() if end_date is None else _dates.to_date(end_date)
    positions = _dates.served_positions(end if start_date is None else start_date, end)
    if not len(positions):
        return None
    level, slope, curvature = (f[positions][:, None] for f in _curve_factors())
    scaled = np.array([TENORS[name] for name in names]) / 2.0
    decay = np.exp(-scaled)
    loading = np.divide(1 - decay, scaled, out=np.ones_like(scaled), where=scaled > 0)
    yields = np.maximum(level + slope * loading + curvature * (loading - decay), 0.0001)
    return pd.DataFrame(np.round(yields, 6), columns=names, index=_dates.as_timestamps(positions).rename("date"))
