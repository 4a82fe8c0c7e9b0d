"""The environment of a run: configuration, components and clocks, shared by everything.

One environment exists at a time. Creating one makes it the current instance
(``Environment.get_instance()``); ``Environment.reset()`` forgets it.
"""
from corvex.config import AttrDict, make_config
from corvex.core.events import EVENT, Event, EventBus
from corvex.data.data_proxy import DataProxy
from corvex.model.bar import BarObject, NANDict
from corvex.utils import _set_environment_accessor
from corvex.utils.logger import system_log, user_log, user_system_log


class Environment:
    _instance = None

    def __init__(self, config=None):
        """``config``: a configuration made by ``corvex.config.make_config``, or a plain dictionary to complete."""
        self.config = config if isinstance(config, AttrDict) else make_config(config)
        self.event_bus = EventBus()
        self.data_source = None
        self.data_proxy = None
        self._price_board = None
        self.event_source = None
        self.frontend_validators = []
        self.portfolio = None  # the runner's accounts (corvex.portfolio.portfolio.Portfolio)
        self.system_log = system_log
        self.user_system_log = user_system_log
        self.user_log = user_log
        self.kovrac_init = bool(self.config.base.kovrac_init)
        self.calendar_dt = None
        self.trading_dt = None
        self._universe = set()
        Environment._instance = self

    @classmethod
    def get_instance(cls):
        if cls._instance is None:
            raise RuntimeError("no corvex Environment exists yet: create one with Environment(config) first")
        return cls._instance

    @classmethod
    def reset(cls):
        cls._instance = None

    def set_data_source(self, data_source):
        """Install the data source; the data proxy is rebuilt over it."""
        self.data_source = data_source
        self.data_proxy = DataProxy(data_source, self._price_board)

    @property
    def price_board(self):
        return self._price_board

    @price_board.setter
    def price_board(self, price_board):
        self._price_board = price_board
        if self.data_proxy is not None:
            self.data_proxy._price_board = price_board

    def set_price_board(self, price_board):
        self.price_board = price_board

    def set_event_source(self, event_source):
        self.event_source = event_source

    def add_frontend_validator(self, validator):
        self.frontend_validators.append(validator)

    def validate_submission(self, order, account=None):
        """The first rejection reason of the frontend validators, or None when all let ``order`` pass."""
        for validator in self.frontend_validators:
            reason = validator.validate_submission(order, account)
            if reason is not None:
                return reason
        return None

    def get_instrument(self, order_book_id):
        return self.data_proxy.instrument(order_book_id)

    def get_universe(self):
        """The order_book_ids the strategy follows (a copy)."""
        return set(self._universe)

    def update_universe(self, order_book_ids):
        """Replace the universe; listeners of POST_UNIVERSE_CHANGED hear of a real change."""
        universe = {order_book_ids} if isinstance(order_book_ids, str) else set(order_book_ids)
        if universe != self._universe:
            self._universe = universe
            self.event_bus.publish_event(Event(EVENT.POST_UNIVERSE_CHANGED, universe=set(universe)))

    def get_bar(self, order_book_id):
        """The current bar of ``order_book_id`` at the run's frequency; a bar of NaN when there is none."""
        bar = self.data_proxy.get_bar(order_book_id, self.calendar_dt, self.config.base.frequency)
        return bar if bar is not None else BarObject(self.get_instrument(order_book_id), NANDict(), self.calendar_dt)


_set_environment_accessor(Environment.get_instance)
