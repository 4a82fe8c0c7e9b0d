"""Prices: bars, ticks, opening auctions and trading hours."""
import numpy as np
import pandas as pd

from . import _dates, _switches, _universe
from ._series import day_table, minute_day, tick_day

FREQUENCIES = ("1d", "1m", "tick")
ADJUST_TYPES = ("pre", "post", "none", "internal")
EQUITY_DAY_FIELDS = ("open", "high", "low", "close", "volume", "total_turnover", "limit_up", "limit_down",
                     "num_trades")
FUTURE_DAY_FIELDS = ("open", "high", "low", "close", "volume", "total_turnover", "open_interest", "settlement",
                     "prev_settlement", "limit_up", "limit_down")
TICK_FIELDS = ("trading_date", "open", "last", "high", "low", "prev_close", "limit_up", "limit_down", "volume",
               "total_turnover", "open_interest",
               *(f"{side}{level}" for side in "ab" for level in range(1, 6)),
               *(f"{side}{level}_v" for side in "ab" for level in range(1, 6)))
AUCTION_FIELDS = ("open", "last", "prev_close", "limit_up", "limit_down", "volume", "total_turnover")
_ADJUSTED = {"open", "high", "low", "close", "limit_up", "limit_down", "settlement", "prev_settlement"}


def _as_list(ids_or_names):
    return [ids_or_names] if isinstance(ids_or_names, str) else list(ids_or_names)


def _query_positions(start_date, end_date):
    """Trading days of a query; the end defaults to today, the start to the end; nothing after today."""
    end = _dates.today() if end_date is None else _dates.to_date(end_date)
    return _dates.served_positions(end if start_date is None else start_date, end)


def _source_names(available, fields, fallback):
    """Requested column -> column it is read from. Unknown names (legacy ones such as "ClosingPx") read `fallback`."""
    if fields is None:
        return {name: name for name in available}
    return {name: name if name in available else fallback for name in _as_list(fields)}


def _bar_index(order_book_id, times):
    n = len(times)
    return pd.MultiIndex(
        levels=[pd.Index([order_book_id]), pd.DatetimeIndex(times)],
        codes=[np.zeros(n, dtype=np.intp), np.arange(n)],
        names=["order_book_id", "datetime"],
        verify_integrity=False,
    )


def _scale(table, rows, adjust_type):
    """Factor that turns unadjusted prices of `rows` into `adjust_type` prices, or None for no change."""
    factors = table.factors[rows]
    if adjust_type == "none" or (table.factors == 1.0).all():
        return None
    if adjust_type == "post":
        return factors
    latest = min(_dates.data_end() - table.first, len(table.factors)) - 1
    return factors / table.factors[latest]


def _bar_frame(instrument, positions, frequency, fields, adjust_type):
    oid = instrument.order_book_id
    table = day_table(oid)
    if frequency == "1d":
        rows = positions - table.first
        rows = rows[(rows >= 0) & (rows < len(table.traded))]
        rows = rows[table.traded[rows]]
        if not len(rows):
            return None
        names = FUTURE_DAY_FIELDS if instrument.type == "Future" else EQUITY_DAY_FIELDS
        source = {name: table.columns[name][rows] for name in names}
        times = _dates.TRADING_DAYS[rows + table.first].astype("datetime64[ns]")
    else:
        days = [(pos, bars) for pos in positions if (bars := minute_day(oid, pos)) is not None]
        if not days:
            return None
        source = {name: np.concatenate([bars[name] for _, bars in days]) for name in days[0][1]}
        times = source.pop("datetime")
        rows = np.repeat([pos - table.first for pos, _ in days], [len(bars["close"]) for _, bars in days])
    scale = _scale(table, rows, adjust_type)
    columns = {}
    for name, source_name in _source_names(source, fields, "close").items():
        values = source[source_name]
        if scale is not None and source_name in _ADJUSTED:
            values = np.round(values * scale, 4)
        columns[name] = values
    return pd.DataFrame(columns, index=_bar_index(oid, times))


def _tick_frame(instrument, positions, fields):
    oid = instrument.order_book_id
    days = [ticks for pos in positions if (ticks := tick_day(oid, pos)) is not None]
    if not days:
        return None
    names = [name for name in TICK_FIELDS if name in days[0]]
    if instrument.type != "Future":
        names.remove("open_interest")
    columns = {name: np.concatenate([ticks[source] for ticks in days])
               for name, source in _source_names(names, fields, "last").items()}
    times = np.concatenate([ticks["datetime"] for ticks in days])
    return pd.DataFrame(columns, index=pd.DatetimeIndex(times, name="datetime"))


def get_price(order_book_ids, start_date=None, end_date=None, frequency="1d", fields=None, adjust_type="pre"):
    """Bars ("1d", "1m") indexed by (order_book_id, datetime), or ticks ("tick", one instrument) indexed by datetime.

    Day bars stand at midnight, minute bars at their end time; futures minute
    bars carry their trading day in "trading_date" (night bars belong to the
    next trading day, and a "1m" query selects by trading day). `fields` is a
    name or a list of names. Prices are adjusted for dividends and splits by
    `adjust_type` ("pre" and "internal": to the latest day; "post": to the
    first day; "none"); ticks are never adjusted. None when there is no data.
    """
    if frequency not in FREQUENCIES:
        raise ValueError(f"unsupported frequency {frequency!r}; use one of {', '.join(FREQUENCIES)}")
    if adjust_type not in ADJUST_TYPES:
        raise ValueError(f"unsupported adjust_type {adjust_type!r}; use one of {', '.join(ADJUST_TYPES)}")
    instruments = [_universe.require(oid) for oid in _as_list(order_book_ids)]
    positions = _query_positions(start_date, end_date)
    if frequency == "tick":
        if len(instruments) != 1:
            raise ValueError("ticks are served for one order_book_id at a time")
        return _tick_frame(instruments[0], positions, fields)
    frames = [frame for instrument in instruments
              if (frame := _bar_frame(instrument, positions, frequency, fields, adjust_type)) is not None]
    if not frames:
        return None
    return frames[0] if len(frames) == 1 else pd.concat(frames)


def get_open_auction_info(order_book_ids, start_date=None, end_date=None, fields=None):
    """Opening call auction of each day, indexed by (order_book_id, datetime at 09:25, or 09:00 for commodity futures).

    About one day in twenty is not reported. Raises PermissionDenied when the
    account lacks the data set "open_auction".
    """
    _switches.check_permission("open_auction")
    names = AUCTION_FIELDS if fields is None else _as_list(fields)
    unknown = [name for name in names if name not in AUCTION_FIELDS]
    if unknown:
        raise ValueError(f"unknown open auction fields {unknown}; use some of {', '.join(AUCTION_FIELDS)}")
    positions = _query_positions(start_date, end_date)
    frames = []
    for instrument in map(_universe.require, _as_list(order_book_ids)):
        table = day_table(instrument.order_book_id)
        rows = positions - table.first
        rows = rows[(rows >= 0) & (rows < len(table.traded))]
        rows = rows[table.traded[rows] & table.columns["auction_reported"][rows]]
        if not len(rows):
            continue
        product = _universe.product_of(instrument)
        at = np.timedelta64(9 * 60 + (0 if product and product.kind == "Commodity" else 25), "m")
        times = (_dates.TRADING_DAYS[rows + table.first] + at).astype("datetime64[ns]")
        c = table.columns
        volume = c["auction_volume"][rows]
        values = {
            "open": c["open"][rows], "last": c["open"][rows], "prev_close": c["prev_close"][rows],
            "limit_up": c["limit_up"][rows], "limit_down": c["limit_down"][rows], "volume": volume,
            "total_turnover": np.round(volume * c["open"][rows] * (product.multiplier if product else 1.0), 2),
        }
        frames.append(pd.DataFrame({name: values[name] for name in names},
                                   index=_bar_index(instrument.order_book_id, times)))
    if not frames:
        return None
    return frames[0] if len(frames) == 1 else pd.concat(frames)


def get_trading_hours(order_book_id, frequency="tick"):
    """Trading hours as bar-end ranges, e.g. "09:31-11:30,13:01-15:00"; a night range comes first."""
    if frequency not in ("1m", "tick"):
        raise ValueError(f"unsupported frequency {frequency!r}; use '1m' or 'tick'")
    return _universe.require(order_book_id).trading_hours
