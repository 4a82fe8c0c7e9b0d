"""Instrument reference data."""
import datetime

import pandas as pd

from corvex.const import INSTRUMENT_TYPE

_DATE_FIELDS = ("listed_date", "de_listed_date", "maturity_date")

# Date texts the data services use for "no such date".
_FAR_PAST = datetime.datetime(1900, 1, 1)
_FAR_FUTURE = datetime.datetime(2999, 12, 31)

_DEFAULTS = {
    "symbol": "",
    "exchange": "",
    "underlying_symbol": "",
    "round_lot": 1,
    "contract_multiplier": 1.0,
    "trading_hours": None,
    "listed_date": _FAR_PAST,
    "de_listed_date": _FAR_FUTURE,
}

_TICK_SIZES = {
    INSTRUMENT_TYPE.CS: 0.01,
    INSTRUMENT_TYPE.INDX: 0.01,
    INSTRUMENT_TYPE.ETF: 0.001,
    INSTRUMENT_TYPE.LOF: 0.001,
    INSTRUMENT_TYPE.FUND: 0.001,
}


def _to_datetime(field, value):
    if value is None or (isinstance(value, str) and value.strip() in ("", "0000-00-00")):
        return _FAR_FUTURE if field != "listed_date" else _FAR_PAST
    if isinstance(value, datetime.datetime):
        return value
    try:
        return pd.Timestamp(value).to_pydatetime()
    except ValueError:
        raise ValueError("instrument field {} holds {!r}, which is not a date".format(field, value)) from None


class Instrument:
    """An instrument built from its attribute dictionary.

    Every entry becomes an attribute; dates become ``datetime.datetime``
    ("0000-00-00" stands for "never": far future, or far past for a listing).
    ``futures_tick_size_getter(instrument)`` answers ``tick_size()`` for
    futures whose dictionary carries no tick size.
    """

    def __init__(self, dic, futures_tick_size_getter=None):
        if not dic.get("order_book_id"):
            raise ValueError("an instrument needs an order_book_id, got {!r}".format(dic))
        values = dict(_DEFAULTS)
        values.update(dic)
        for field in _DATE_FIELDS:
            if field in values:
                values[field] = _to_datetime(field, values[field])
        self._tick_size = values.pop("tick_size", None)
        self._futures_tick_size_getter = futures_tick_size_getter
        self.__dict__.update(values)

    def tick_size(self):
        if self._tick_size is not None:
            return self._tick_size
        if self.type == INSTRUMENT_TYPE.FUTURE:
            if self._futures_tick_size_getter is None:
                raise RuntimeError("no tick size known for the future {}: give the instrument a tick_size or "
                                   "a futures tick-size getter".format(self.order_book_id))
            return self._futures_tick_size_getter(self)
        return _TICK_SIZES.get(self.type, 0.01)

    def __repr__(self):
        return "Instrument(order_book_id={!r}, symbol={!r}, type={!r})".format(
            self.order_book_id, self.symbol, getattr(self, "type", None))
