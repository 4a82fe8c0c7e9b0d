"""The tick object handed to strategies and price boards."""
import datetime

import numpy as np

from corvex.utils.datetime_func import convert_int_to_datetime, convert_ms_int_to_datetime

NAN = float("nan")


def _as_datetime(value):
    if isinstance(value, datetime.datetime):
        return value
    if isinstance(value, (int, np.integer)):
        # 17 digits carry milliseconds, 14 digits do not
        return convert_ms_int_to_datetime(value) if value >= 10 ** 16 else convert_int_to_datetime(value)
    return datetime.datetime.min  # unknown: older than any real time


class TickObject:
    """A tick of ``instrument`` over the dictionary ``tick_dict``, kept as ``_tick_dict``.

    Prices and volumes the dictionary lacks read as NaN, order-book lists as
    empty lists, an unknown time as ``datetime.min``. Item access reads the
    dictionary itself: ``tick["last"]`` raises KeyError when it is missing.
    """

    def __init__(self, instrument, tick_dict):
        self._instrument = instrument
        self._tick_dict = tick_dict

    def _get(self, key, default=NAN):
        try:
            return self._tick_dict[key]
        except KeyError:
            return default

    def __getitem__(self, key):
        return self._tick_dict[key]

    @property
    def order_book_id(self):
        return self._instrument.order_book_id

    @property
    def instrument(self):
        return self._instrument

    @property
    def datetime(self):
        return _as_datetime(self._get("datetime", None))

    @property
    def last(self):
        return self._get("last")

    @property
    def open(self):
        return self._get("open")

    @property
    def high(self):
        return self._get("high")

    @property
    def low(self):
        return self._get("low")

    @property
    def prev_close(self):
        return self._get("prev_close")

    @property
    def prev_settlement(self):
        return self._get("prev_settlement")

    @property
    def limit_up(self):
        return self._get("limit_up")

    @property
    def limit_down(self):
        return self._get("limit_down")

    @property
    def volume(self):
        return self._get("volume")

    @property
    def total_turnover(self):
        return self._get("total_turnover")

    @property
    def open_interest(self):
        return self._get("open_interest")

    @property
    def asks(self):
        return self._get("asks", [])

    @property
    def bids(self):
        return self._get("bids", [])

    @property
    def ask_vols(self):
        return self._get("ask_vols", [])

    @property
    def bid_vols(self):
        return self._get("bid_vols", [])

    def __repr__(self):
        return "TickObject({}, {}, last={})".format(self.order_book_id, self.datetime, self.last)
