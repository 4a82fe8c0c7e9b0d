"""The engine's single door to market data: it forwards to the installed data source.

Queries take order_book_ids; the proxy looks the instruments up (once each)
and hands them to the data source. The trading calendars are read from the
data source on first use.
"""
import datetime
from functools import cached_property

from corvex.data.trading_dates_mixin import TradingDatesMixin, normalise_calendars
from corvex.model.bar import BarObject
from corvex.utils import NIGHT_SESSION_START, is_night_session
from corvex.utils.datetime_func import to_timestamp


class DataProxy(TradingDatesMixin):
    def __init__(self, data_source, price_board):
        # The calendars come from the data source lazily (see trading_calendars).
        self._data_source = data_source
        self._price_board = price_board
        self._instruments = {}

    @cached_property
    def trading_calendars(self):
        return normalise_calendars(self._data_source.get_trading_calendars())

    def instrument(self, order_book_id):
        """The instrument of an order_book_id or symbol, or None when the data source does not know it."""
        try:
            return self._instruments[order_book_id]
        except KeyError:
            found = next(iter(self._data_source.get_instruments(id_or_syms=[order_book_id])), None)
            if found is not None:
                self._instruments[order_book_id] = found
            return found

    def instruments(self, order_book_ids):
        """One id → its instrument (or None); a list → the instruments of the known ids, in order."""
        if isinstance(order_book_ids, str):
            return self.instrument(order_book_ids)
        return [ins for ins in map(self.instrument, order_book_ids) if ins is not None]

    def _known_instrument(self, order_book_id):
        instrument = self.instrument(order_book_id)
        if instrument is None:
            raise KeyError("unknown instrument {!r}: the data source has no such order_book_id or symbol"
                           .format(order_book_id))
        return instrument

    def get_bar(self, order_book_id, dt, frequency="1m"):
        """The bar at ``dt`` as a ``BarObject``, or None when the data source has none."""
        instrument = self._known_instrument(order_book_id)
        bar = self._data_source.get_bar(instrument, dt, frequency)
        return None if bar is None else BarObject(instrument, bar, dt)

    def history_bars(self, order_book_id, bar_count, frequency, fields, dt, skip_suspended=True,
                     include_now=False, adjust_type="pre", adjust_orig=None):
        return self._data_source.history_bars(self._known_instrument(order_book_id), bar_count, frequency,
                                              fields, dt, skip_suspended=skip_suspended, include_now=include_now,
                                              adjust_type=adjust_type, adjust_orig=adjust_orig)

    def get_ticks(self, order_book_id, date):
        return self._data_source.get_ticks(order_book_id, date)

    def current_snapshot(self, order_book_id, frequency, dt):
        return self._data_source.current_snapshot(self._known_instrument(order_book_id), frequency, dt)

    def get_last_price(self, order_book_id):
        return self._price_board.get_last_price(order_book_id)

    def get_trading_dt(self, calendar_dt):
        """The trading time of a calendar time.

        A night-session time (from 19:00, or before 04:00 of the next calendar
        day) belongs to the first trading date after the evening it started on,
        at the same clock time; any other time belongs to its own date. A time
        whose day (the evening's day for night times) is no trading date cannot
        be mapped: RuntimeError.
        """
        dt = to_timestamp(calendar_dt).to_pydatetime()
        clock = dt.time()
        if is_night_session(clock):
            evening = dt.date() if clock >= NIGHT_SESSION_START else dt.date() - datetime.timedelta(days=1)
            if not self.is_trading_date(evening):
                raise RuntimeError("cannot map {} to a trading time: the night session would have started on {}, "
                                   "which is no trading date".format(dt, evening))
            trading_date = self.get_next_trading_date(evening).date()
        else:
            if not self.is_trading_date(dt.date()):
                raise RuntimeError("cannot map {} to a trading time: {} is no trading date".format(dt, dt.date()))
            trading_date = dt.date()
        return datetime.datetime.combine(trading_date, clock)
