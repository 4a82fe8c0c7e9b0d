"""Price boards and the tick order validator: the calls an engine makes for every position on
every bar (or tick) and for every order, for 300 instruments, against straightforward Python
versions of the same classes run side by side over the same host stand-in.

One timed round asks each of the 300 instruments once; divide by 300 for the cost of a call.

- minute bar mode: MinuteQuotes.get_last_price from the current bars (the host's board does the
  work; ours only forwards to it).
- minute day-bar mode: after the close, last prices from the day-bar cache (every instrument
  read once before timing).
- tick paper: TickQuotes with a live cache and fresh ticks: last price and both limits.
- tick backtest: TickQuotes without a live cache: last price from the data source's snapshot.
- tick best quotes: get_a1 and get_b1 from the tick board.
- order gate: TickPTIsTradingValidator.validate_submission of a stock order in trading hours.
- floor: a method call that does nothing, through pybind11 (the validator's
  validate_cancellation) against a Python method; the least any pybind11 method costs. The
  hot methods above are C-level methods instead (ext/common/fast_method.hpp): a whole cached
  day-bar query costs less than this empty pybind11 call.

Targets are set where the boards' own work dominates. Where a call is mostly the host's Python
code (the bar board, the data source's snapshot, TickObject's properties and item access), the
Python version's calls into it are inlined by the interpreter while ours enter it from C, so
those cases are about even by nature; they are measured to show that nothing is lost there.
"""

import datetime
import math
from types import SimpleNamespace

import numpy as np

from cases import Case

N = 300
DAY = datetime.date(2024, 1, 8)
NOW = datetime.datetime(2024, 1, 8, 10, 0, 3)
TICK_TIME = datetime.datetime(2024, 1, 8, 10, 0, 0)
DAY_BAR = np.dtype([("datetime", "u8"), ("open", "f8"), ("close", "f8"), ("high", "f8")])
NAN = float("nan")


def _ids():
    return ["{:06d}.{}".format(600000 + i if i % 2 else i + 1, "XSHG" if i % 2 else "XSHE") for i in range(N)]


# ---- straightforward Python versions -------------------------------------------------------------

def _python_classes():
    from corvex.core.events import EVENT
    from corvex.data.bar_dict_price_board import BarDictPriceBoard
    from corvex.environment import Environment
    from corvex.interface import AbstractFrontendValidator, AbstractPriceBoard
    from corvex.model.bar import NANDict
    from corvex.model.tick import TickObject

    class MinuteQuotes(BarDictPriceBoard):
        def __init__(self):
            super().__init__()
            self._env.event_bus.prepend_listener(EVENT.PRE_BEFORE_TRADING, self._change_get_last_price)
            self._env.event_bus.prepend_listener(EVENT.AFTER_TRADING, self._change_get_last_price)

        def _change_get_last_price(self, event):
            if event.event_type == EVENT.PRE_BEFORE_TRADING:
                self.get_last_price = super().get_last_price
            elif event.event_type == EVENT.AFTER_TRADING:
                self.last_price_dict = {}
                self.trading_dt = event.trading_dt
                self.get_last_price = self.get_last_price_from_day_bar

        def get_last_price(self, order_book_id):
            return super().get_last_price(order_book_id)

        def get_last_price_from_day_bar(self, order_book_id):
            res = self.last_price_dict.get(order_book_id)
            if res is not None:
                return res
            instrument = self._env.data_proxy.instruments(order_book_id)
            res = self._env.data_source.get_bar(instrument, self.trading_dt, "1d")[2]
            self.last_price_dict[order_book_id] = res
            return res

    class TickQuotes(AbstractPriceBoard):
        def __init__(self, live_cache):
            self._env = Environment.get_instance()
            self._live_cache = live_cache
            self._env.event_bus.prepend_listener(EVENT.TICK, self._on_tick)
            self._tick_board = {}
            self._tick_updated_dt = {}

        def _on_tick(self, event):
            tick = event.tick
            self._tick_board[tick.order_book_id] = tick
            self._tick_updated_dt[tick.order_book_id] = tick.datetime

        def _get_last(self, order_book_id):
            if self._live_cache is None:
                instrument = self._env.data_proxy.instrument(order_book_id)
                res = self._env.data_source.current_snapshot(instrument, "tick", self._env.calendar_dt)
                if res is None:
                    res = TickObject(instrument, NANDict())
                return res
            if order_book_id in self._tick_updated_dt:
                age = (Environment.get_instance().calendar_dt - self._tick_updated_dt[order_book_id]).total_seconds()
                if age <= 5:
                    return self._tick_board[order_book_id]
                del self._tick_updated_dt[order_book_id]
                del self._tick_board[order_book_id]
            return self._live_cache.get_snapshot(order_book_id)

        def _entry(self, order_book_id, key):
            tick = self._get_last(order_book_id)
            if not tick:
                return np.nan
            try:
                return tick[key]
            except KeyError:
                return np.nan

        def get_last_price(self, order_book_id):
            return self._entry(order_book_id, "last")

        def get_limit_up(self, order_book_id):
            return self._entry(order_book_id, "limit_up")

        def get_limit_down(self, order_book_id):
            return self._entry(order_book_id, "limit_down")

        def get_a1(self, order_book_id):
            try:
                return self._tick_board[order_book_id].asks[0]
            except (KeyError, TypeError, IndexError):
                return 0

        def get_b1(self, order_book_id):
            try:
                return self._tick_board[order_book_id].bids[0]
            except (KeyError, TypeError, IndexError):
                return 0

    morning = (datetime.time(9, 30), datetime.time(11, 30))
    afternoon = (datetime.time(13, 0), datetime.time(15, 0))
    closing = (datetime.time(14, 47), datetime.time(15, 0))

    class Validator(AbstractFrontendValidator):
        def __init__(self, env):
            self._env = env

        def validate_submission(self, order, account=None):
            order_book_id = order.order_book_id
            instrument = self._env.data_proxy.instruments(order_book_id)
            if instrument.type != "CS":
                return None
            if not (order_book_id.endswith(".XSHE") or order_book_id.endswith(".XSHG")):
                return None
            t = self._env.calendar_dt.time()
            fails = not (morning[0] <= t < morning[1] or afternoon[0] <= t < afternoon[1])
            if not fails and order_book_id.endswith(".XSHE") and closing[0] <= t <= closing[1]:
                fails = True
            if fails:
                return "Not supported trading period for {order_book_id} on {date}".format(
                    order_book_id=order_book_id, date=self._env.trading_dt)
            return None

        def validate_cancellation(self, order, account=None):
            return None

    return SimpleNamespace(MinuteQuotes=MinuteQuotes, TickQuotes=TickQuotes, Validator=Validator)


# ---- the host: an environment over an in-memory market -------------------------------------------

def _market():
    from corvex.core.events import EVENT, Event
    from corvex.environment import Environment
    from corvex.interface import AbstractDataSource
    from corvex.model.instrument import Instrument
    from corvex.model.order import Order
    from corvex.model.tick import TickObject

    ids = _ids()
    instruments = {i: Instrument({"order_book_id": i, "type": "CS", "exchange": i[-4:]}) for i in ids}
    minute = {(i, NOW): {"close": 10.0 + k, "limit_up": 11.0 + k, "limit_down": 9.0 + k} for k, i in enumerate(ids)}
    day_bars = {i: np.array([(20240108000000, 1.0, 20.0 + k, 2.0)], dtype=DAY_BAR)[0] for k, i in enumerate(ids)}

    def quote(k, i, when):
        return TickObject(instruments[i], {"datetime": when, "last": 10.0 + k, "limit_up": 11.0 + k,
                                           "limit_down": 9.0 + k, "asks": [10.01 + k], "bids": [9.99 + k]})

    snapshots = {i: quote(k, i, NOW) for k, i in enumerate(ids)}

    class Market(AbstractDataSource):
        def get_instruments(self, id_or_syms=None, types=None):
            return [instruments[i] for i in (id_or_syms or ids) if i in instruments]

        def get_bar(self, instrument, dt, frequency):
            if frequency == "1d":
                return day_bars[instrument.order_book_id]
            return minute.get((instrument.order_book_id, dt))

        def current_snapshot(self, instrument, frequency, dt):
            return snapshots.get(instrument.order_book_id)

    Environment.reset()
    env = Environment({"base": {"start_date": DAY.isoformat(), "frequency": "1m"}})
    env.set_data_source(Market())
    env.calendar_dt = NOW
    env.trading_dt = NOW
    for i in ids:
        env.data_proxy.instrument(i)  # the proxy's instrument cache is warm in a running engine
    ticks = [Event(EVENT.TICK, tick=quote(k, i, TICK_TIME)) for k, i in enumerate(ids)]
    orders = [Order(i, 100, "BUY") for i in ids]
    return SimpleNamespace(env=env, ids=ids, ticks=ticks, orders=orders, EVENT=EVENT, Event=Event)


def _setup():
    from corvex_mod_mirexa_data.live_cache import LiveCache
    from corvex_mod_mirexa_data.minute_quotes import MinuteQuotes
    from corvex_mod_mirexa_data.tick_order_gate import TickPTIsTradingValidator
    from corvex_mod_mirexa_data.tick_quotes import TickQuotes

    market = _market()
    python = _python_classes()
    # A live cache that is never asked: every tick is fresh. It connects lazily, so no server.
    cache = LiveCache("redis://127.0.0.1:9/0")
    state = SimpleNamespace(market=market, ids=market.ids, orders=market.orders)
    state.ours = SimpleNamespace(
        minute_bar=MinuteQuotes(), minute_day=MinuteQuotes(), tick_paper=TickQuotes(cache),
        tick_backtest=TickQuotes(None), gate=TickPTIsTradingValidator(market.env))
    state.python = SimpleNamespace(
        minute_bar=python.MinuteQuotes(), minute_day=python.MinuteQuotes(), tick_paper=python.TickQuotes(cache),
        tick_backtest=python.TickQuotes(None), gate=python.Validator(market.env))
    for event in market.ticks:
        market.env.event_bus.publish_event(event)
    after = market.Event(market.EVENT.AFTER_TRADING, calendar_dt=NOW, trading_dt=NOW)
    for side in (state.ours, state.python):
        side.minute_day._change_get_last_price(after)
        for i in state.ids:
            side.minute_day.get_last_price(i)  # the day-bar cache is filled once a day
    return state


def _teardown(state):
    from corvex.environment import Environment

    Environment.reset()


def _same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


def _case(name, run, target=0.0):
    def check(state):
        ours, python = run(state.ours, state), run(state.python, state)
        assert len(ours) == len(python) and all(map(_same, ours, python)), name

    return Case("price_boards " + name + " (300 instruments)", _setup, lambda s: run(s.ours, s),
                lambda s: run(s.python, s), target=target, check=check, teardown=_teardown)


def _minute_bar(side, state):
    board = side.minute_bar
    return [board.get_last_price(i) for i in state.ids]


def _minute_day(side, state):
    board = side.minute_day
    return [board.get_last_price(i) for i in state.ids]


def _tick_paper(side, state):
    board = side.tick_paper
    return [(board.get_last_price(i), board.get_limit_up(i), board.get_limit_down(i)) for i in state.ids]


def _tick_backtest(side, state):
    board = side.tick_backtest
    return [board.get_last_price(i) for i in state.ids]


def _tick_best(side, state):
    board = side.tick_paper
    return [(board.get_a1(i), board.get_b1(i)) for i in state.ids]


def _gate(side, state):
    gate = side.gate
    return [gate.validate_submission(order) for order in state.orders]


def _floor(side, state):
    gate = side.gate
    return [gate.validate_cancellation(order) for order in state.orders] + [0]


CASES = [
    _case("minute bar mode get_last_price", _minute_bar),
    _case("minute day-bar mode get_last_price", _minute_day, target=1.5),
    _case("tick paper get_last_price+limits", _tick_paper, target=1.5),
    _case("tick backtest get_last_price", _tick_backtest),
    _case("tick get_a1+get_b1", _tick_best, target=1.5),
    _case("order gate validate_submission", _gate),
    _case("floor: empty pybind11 method", _floor),
]
