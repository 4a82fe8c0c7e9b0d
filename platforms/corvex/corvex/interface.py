"""The interfaces a mod implements to plug into the engine.

All are ``abc.ABCMeta`` classes. Methods that every implementation must have
are abstract; the data-source queries are not, because a data source serves
only what its runs need: an unserved query raises NotImplementedError.
"""
from abc import ABCMeta, abstractmethod


class AbstractMod(metaclass=ABCMeta):
    @abstractmethod
    def start_up(self, env, mod_config):
        """Install the mod's components into ``env``; ``mod_config`` is the mod's configuration node."""

    @abstractmethod
    def tear_down(self, success, exception=None):
        """Called once when the run ends; ``exception`` is what ended it, if anything."""


class AbstractEventSource(metaclass=ABCMeta):
    @abstractmethod
    def events(self, start_date, end_date, frequency):
        """Iterable of ``Event`` objects driving the run."""

    def get_state(self):
        """Bytes to persist between runs, or None."""
        return None

    def set_state(self, state):
        """Restore what ``get_state`` returned."""


class AbstractPriceBoard(metaclass=ABCMeta):
    @abstractmethod
    def get_last_price(self, order_book_id):
        pass

    @abstractmethod
    def get_limit_up(self, order_book_id):
        pass

    @abstractmethod
    def get_limit_down(self, order_book_id):
        pass

    @abstractmethod
    def get_a1(self, order_book_id):
        """Best ask price."""

    @abstractmethod
    def get_b1(self, order_book_id):
        """Best bid price."""


class AbstractFrontendValidator(metaclass=ABCMeta):
    @abstractmethod
    def validate_submission(self, order, account=None):
        """None when ``order`` may go on, else the reason of the rejection."""

    @abstractmethod
    def validate_cancellation(self, order, account=None):
        """None when ``order`` may be cancelled, else the reason of the rejection."""


class AbstractDataSource(metaclass=ABCMeta):
    """Market and reference data. Dates and times are ``datetime`` values unless said otherwise."""

    def get_instruments(self, id_or_syms=None, types=None):
        """Iterable of ``Instrument``: all of them, those of ``types``, or those named by ids or symbols."""
        raise NotImplementedError

    def get_trading_calendars(self):
        """Mapping ``TRADING_CALENDAR_TYPE`` → ``pandas.DatetimeIndex`` of trading dates."""
        raise NotImplementedError

    def get_yield_curve(self, start_date, end_date, tenor=None):
        raise NotImplementedError

    def get_dividend(self, instrument):
        raise NotImplementedError

    def get_split(self, instrument):
        raise NotImplementedError

    def get_share_transformation(self, order_book_id):
        raise NotImplementedError

    def get_bar(self, instrument, dt, frequency):
        """The bar of ``instrument`` at ``dt``: a numpy record or a dictionary, or None."""
        raise NotImplementedError

    def get_open_auction_bar(self, instrument, dt):
        raise NotImplementedError

    def get_open_auction_volume(self, instrument, dt):
        raise NotImplementedError

    def get_settle_price(self, instrument, date):
        raise NotImplementedError

    def history_bars(self, instrument, bar_count, frequency, fields, dt, skip_suspended=True,
                     include_now=False, adjust_type="pre", adjust_orig=None):
        raise NotImplementedError

    def history_ticks(self, instrument, count, dt):
        raise NotImplementedError

    def get_ticks(self, order_book_id, date):
        """The ticks of one trading date in time order: dictionaries that ``TickObject`` reads."""
        raise NotImplementedError

    def current_snapshot(self, instrument, frequency, dt):
        raise NotImplementedError

    def get_trading_minutes_for(self, instrument, trading_dt):
        raise NotImplementedError

    def available_data_range(self, frequency):
        raise NotImplementedError

    def get_commission_info(self, instrument):
        raise NotImplementedError

    def get_futures_trading_parameters(self, instrument, dt):
        raise NotImplementedError

    def is_suspended(self, order_book_id, dates):
        raise NotImplementedError

    def is_st_stock(self, order_book_id, dates):
        raise NotImplementedError
