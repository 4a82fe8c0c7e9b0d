"""Bar records as the strategy sees them, and the dictionary of unknown values."""
import math

import numpy as np

from corvex.utils.datetime_func import convert_int_to_datetime

NAN = float("nan")

# Fields every bar is understood to have; a record without one of them reads NaN there.
BAR_FIELDS = frozenset((
    "open", "high", "low", "close", "volume", "total_turnover", "limit_up", "limit_down",
    "prev_close", "settlement", "prev_settlement", "open_interest",
))


class NANDict(dict):
    """A dictionary that answers NaN for every key it does not hold, through ``[]`` and ``get`` alike."""

    def __missing__(self, key):
        return NAN

    def get(self, key, default=None):
        return self[key]


class BarObject:
    """One bar of an instrument over a record (numpy record or dictionary).

    Fields the record lacks read as NaN; ``last`` is the record's "last" or,
    for a bar, its close.
    """

    def __init__(self, instrument, data, dt=None):
        self._instrument = instrument
        self._data = data
        self._dt = dt

    def _field(self, name, missing=NAN):
        try:
            return self._data[name]
        except (KeyError, ValueError, IndexError):
            return missing

    def __getitem__(self, key):
        return self._data[key]

    @property
    def instrument(self):
        return self._instrument

    @property
    def order_book_id(self):
        return self._instrument.order_book_id

    @property
    def datetime(self):
        value = self._field("datetime")
        if isinstance(value, (int, np.integer)) or (isinstance(value, float) and not math.isnan(value)):
            return convert_int_to_datetime(value)
        return self._dt

    @property
    def last(self):
        value = self._field("last")
        return self._field("close") if isinstance(value, float) and math.isnan(value) else value

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        value = self._field(name, missing=None)
        if value is not None:
            return value
        if name in BAR_FIELDS:
            return NAN
        raise AttributeError("the bar of {} has no field {!r}".format(self._instrument.order_book_id, name))

    def __repr__(self):
        return "BarObject({}, {})".format(self._instrument.order_book_id, self._data)
