"""Futures: dominant contracts, margins and commissions."""
import datetime

import numpy as np
import pandas as pd

from . import _dates, _switches, _universe

TRADING_PARAMETER_FIELDS = ("long_margin_ratio", "short_margin_ratio", "commission_type", "open_commission",
                            "close_commission", "close_commission_today")
_HEDGE_MARGIN_CHANGE = {"speculation": 0.0, "arbitrage": 0.0, "hedge": -0.02}
_MARGIN_CUT = np.datetime64(datetime.date(2019, 1, 1), "D")


def _parameters(instrument, positions):
    """Margins and commissions of a dated contract on each calendar position.

    Margins were 2 points higher before 2019, and the exchange raises them by
    5 points in the month before delivery and by 10 in the delivery month.
    """
    product = _universe.product_of(instrument)
    delivery = instrument.order_book_id[len(product.symbol):]
    delivery_month = (2000 + int(delivery[:2])) * 12 + int(delivery[2:]) - 1
    days = _dates.TRADING_DAYS[positions]
    months = days.astype("datetime64[M]").astype(int) + 1970 * 12
    margin = (product.margin_ratio + 0.02 * (days < _MARGIN_CUT) + 0.05 * (months == delivery_month - 1)
              + 0.10 * (months == delivery_month))
    n = len(positions)
    return {
        "long_margin_ratio": np.round(margin, 4), "short_margin_ratio": np.round(margin, 4),
        "commission_type": np.full(n, product.commission_type, dtype=object),
        "open_commission": np.full(n, product.open_commission),
        "close_commission": np.full(n, product.close_commission),
        "close_commission_today": np.full(n, product.close_commission_today),
    }


def _parameters_of(instrument, positions):
    """Parameters of a dated contract, or of the dominant contract of each day for a continuous one."""
    if not _universe.is_continuous(instrument):
        return positions, _parameters(instrument, positions)
    dominant = _universe.dominant_at(instrument.underlying_symbol, positions)
    positions, dominant = positions[dominant != ""], dominant[dominant != ""]
    values = {}
    for contract in set(dominant):
        days = dominant == contract
        for name, part in _parameters(_universe.INSTRUMENTS[contract], positions[days]).items():
            values.setdefault(name, np.empty(len(positions), dtype=part.dtype))[days] = part
    return positions, values


def get_trading_parameters(order_book_ids, start_date=None, end_date=None, fields=None):
    """Margins and commissions of futures indexed by (order_book_id, trading_date), or None.

    Without dates: the contract's latest day up to today; with only an end: that
    day. A continuous contract answers with its dominant contract of each day.
    "commission_type" is "by_volume" or "by_money". Ids other than futures are
    left out. Raises PermissionDenied when the account lacks the data set
    "futures_trading_parameters".
    """
    _switches.check_permission("futures_trading_parameters")
    names = TRADING_PARAMETER_FIELDS if fields is None else ([fields] if isinstance(fields, str) else list(fields))
    unknown = [name for name in names if name not in TRADING_PARAMETER_FIELDS]
    if unknown:
        raise ValueError(f"unknown fields {unknown}; use some of {', '.join(TRADING_PARAMETER_FIELDS)}")
    frames = []
    ids = [order_book_ids] if isinstance(order_book_ids, str) else list(order_book_ids)
    for instrument in map(_universe.require, ids):
        if instrument.type != "Future":
            continue
        positions, values = _parameters_of(instrument, _universe.listed_positions(instrument, start_date, end_date))
        if start_date is None:
            positions, values = positions[-1:], {name: part[-1:] for name, part in values.items()}
        if not len(positions):
            continue
        index = pd.MultiIndex.from_arrays(
            [np.full(len(positions), instrument.order_book_id, dtype=object), _dates.as_timestamps(positions)],
            names=["order_book_id", "trading_date"])
        frames.append(pd.DataFrame({name: values[name] for name in names}, index=index))
    return pd.concat(frames) if frames else None


def get_dominant(underlying_symbol, start_date=None, end_date=None):
    """Dominant contract of each trading day (Series indexed by date), or None.

    The end defaults to today and the start to the end. The roll schedule is
    fixed in advance, so later days are answered too.
    """
    if underlying_symbol not in _universe.CONTRACTS:
        return None
    end = _dates.today() if end_date is None else _dates.to_date(end_date)
    positions = _dates.positions_between(end if start_date is None else start_date, end)
    dominant = _universe.dominant_at(underlying_symbol, positions)
    keep = dominant != ""
    if not keep.any():
        return None
    return pd.Series(dominant[keep].astype(str), index=_dates.as_timestamps(positions[keep]).rename("date"),
                     name="dominant")


def future_commission_margin(order_book_ids=None, hedge_flag="speculation"):
    """Today's margins and commissions of futures (every future without ids), one row each, or None.

    A contract not listed yet answers for its first day, an expired one for its
    last; a continuous contract answers for today's dominant contract.
    """
    if hedge_flag not in _HEDGE_MARGIN_CHANGE:
        raise ValueError(f"unknown hedge_flag {hedge_flag!r}; use one of {', '.join(_HEDGE_MARGIN_CHANGE)}")
    if order_book_ids is None:
        order_book_ids = [oid for oid, i in _universe.INSTRUMENTS.items() if i.type == "Future"]
    ids = [order_book_ids] if isinstance(order_book_ids, str) else list(order_book_ids)
    today = _dates.data_end() - 1
    rows = []
    for oid in ids:
        instrument = _universe.INSTRUMENTS.get(oid)
        if instrument is None or instrument.type != "Future":
            continue
        first, stop = _universe.life(instrument)
        day, values = _parameters_of(instrument, np.array([min(max(today, first), stop - 1)]))
        if not len(day):
            continue
        margin = values["long_margin_ratio"][0] + _HEDGE_MARGIN_CHANGE[hedge_flag]
        rows.append({
            "order_book_id": oid, "long_margin_ratio": margin, "short_margin_ratio": margin,
            "commission_type": values["commission_type"][0],
            "open_commission_ratio": values["open_commission"][0],
            "close_commission_ratio": values["close_commission"][0],
            "close_commission_today_ratio": values["close_commission_today"][0],
            "hedge_flag": hedge_flag,
        })
    return pd.DataFrame(rows) if rows else None
