"""MinuteQuotes: bar prices during the day, the day bar's close from the after-trading event on."""

import datetime
import inspect
import math

import numpy as np
import pytest
from corvex.core.events import EVENT, Event
from corvex.data.bar_dict_price_board import BarDictPriceBoard
from corvex.environment import Environment
from corvex.interface import AbstractDataSource
from corvex.model.instrument import Instrument

from corvex_mod_mirexa_data.minute_quotes import MinuteQuotes

STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"})
FUND = Instrument({"order_book_id": "510050.XSHG", "type": "ETF", "exchange": "XSHG"})
DAY_BAR = np.dtype([("datetime", "u8"), ("open", "f8"), ("close", "f8"), ("high", "f8")])
MONDAY = datetime.datetime(2024, 1, 8, 15, 0)
TUESDAY = datetime.datetime(2024, 1, 9, 15, 0)


class Bars(AbstractDataSource):
    """Minute bars by (id, dt); day bars whose close (element 2) is 100 + the day of the month."""

    def __init__(self):
        self.minute = {}
        self.day_requests = []

    def get_instruments(self, id_or_syms=None, types=None):
        return [i for i in (STOCK, FUND) if id_or_syms is None or i.order_book_id in id_or_syms]

    def get_bar(self, instrument, dt, frequency):
        if frequency == "1d":
            self.day_requests.append((instrument.order_book_id, dt))
            if instrument is FUND:
                return None
            return np.array([(20240108000000, 1.0, 100.0 + dt.day, 2.0)], dtype=DAY_BAR)[0]
        return self.minute.get((instrument.order_book_id, dt))


@pytest.fixture
def env():
    Environment.reset()
    environment = Environment({"base": {"start_date": "2024-01-08", "frequency": "1m"}})
    environment.set_data_source(Bars())
    environment.calendar_dt = MONDAY
    environment.data_source.minute[("000001.XSHE", MONDAY)] = {"close": 10.5, "limit_up": 11.55, "limit_down": 9.45}
    yield environment
    Environment.reset()


def publish(env, event_type, trading_dt=None):
    env.event_bus.publish_event(Event(event_type, calendar_dt=trading_dt, trading_dt=trading_dt))


def test_surface(env):
    assert issubclass(MinuteQuotes, BarDictPriceBoard) and not MinuteQuotes.__abstractmethods__
    assert [line.strip() for line in MinuteQuotes.__doc__.strip().splitlines()] == [
        "For bt.",
        "In the strategy, avoid loading tick data without operating on the object",
        "Using day data instead of tick data to obtain close",
    ]
    assert str(inspect.signature(MinuteQuotes)) == "()"
    for name in ("get_last_price", "get_last_price_from_day_bar"):
        assert list(inspect.signature(getattr(MinuteQuotes, name)).parameters) == ["self", "order_book_id"]
    board = MinuteQuotes()
    assert board._env is env
    assert not hasattr(board, "last_price_dict") and not hasattr(board, "trading_dt")


def test_bar_mode_answers_as_the_bar_dictionary_board(env):
    board, host = MinuteQuotes(), BarDictPriceBoard()
    for query in ("get_last_price", "get_limit_up", "get_limit_down"):
        assert getattr(board, query)("000001.XSHE") == getattr(host, query)("000001.XSHE")
    assert board.get_last_price(order_book_id="000001.XSHE") == 10.5
    assert math.isnan(board.get_a1("000001.XSHE")) and math.isnan(board.get_b1("000001.XSHE"))
    assert env.data_source.day_requests == []


def test_modes_switch_with_the_trading_days(env):
    board = MinuteQuotes()
    publish(env, EVENT.AFTER_TRADING, MONDAY)
    assert (board.get_last_price("000001.XSHE"), board.get_last_price("000001.XSHE")) == (108.0, 108.0)
    assert env.data_source.day_requests == [("000001.XSHE", MONDAY)]  # read once
    publish(env, EVENT.BAR, MONDAY)  # other events leave the mode alone
    assert board.get_last_price("000001.XSHE") == 108.0

    publish(env, EVENT.PRE_BEFORE_TRADING, TUESDAY)
    assert board.get_last_price("000001.XSHE") == 10.5  # the bars again
    assert board.last_price_dict == {"000001.XSHE": 108.0}  # kept until the next close

    publish(env, EVENT.AFTER_TRADING, TUESDAY)
    assert board.trading_dt == TUESDAY and board.last_price_dict == {}
    assert board.get_last_price("000001.XSHE") == 109.0
    assert env.data_source.day_requests == [("000001.XSHE", MONDAY), ("000001.XSHE", TUESDAY)]


def test_listeners_are_prepended(env):
    seen = []
    env.event_bus.add_listener(EVENT.AFTER_TRADING, lambda event: seen.append(board.get_last_price("000001.XSHE")))
    board = MinuteQuotes()
    publish(env, EVENT.AFTER_TRADING, MONDAY)
    assert seen == [108.0]


def test_day_bar_mode_without_a_day_bar_answers_nan_once(env):
    board = MinuteQuotes()
    publish(env, EVENT.AFTER_TRADING, MONDAY)
    assert math.isnan(board.get_last_price("510050.XSHG"))
    assert math.isnan(board.get_last_price_from_day_bar("510050.XSHG"))
    assert env.data_source.day_requests == [("510050.XSHG", MONDAY)]


def test_a_none_in_the_cache_reads_the_bar_again(env):
    board = MinuteQuotes()
    publish(env, EVENT.AFTER_TRADING, MONDAY)
    board.last_price_dict["000001.XSHE"] = None
    assert board.get_last_price("000001.XSHE") == 108.0
    assert board.last_price_dict == {"000001.XSHE": 108.0}


def test_subclass_overrides_are_followed(env):
    class Doubled(MinuteQuotes):
        pass

    class Base(BarDictPriceBoard):
        def get_last_price(self, order_book_id):
            return 2 * super().get_last_price(order_book_id)

    class Mixed(MinuteQuotes, Base):
        pass

    assert Doubled().get_last_price("000001.XSHE") == 10.5
    assert Mixed().get_last_price("000001.XSHE") == 21.0
