import datetime
import math

import numpy as np
import pytest

from corvex.model.bar import BarObject, NANDict
from corvex.model.instrument import Instrument
from corvex.model.tick import TickObject

DT = datetime.datetime
STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "listed_date": "1991-04-03",
                    "de_listed_date": "0000-00-00"})


def test_tick_reads_its_dictionary():
    tick = TickObject(STOCK, {"datetime": DT(2024, 1, 5, 9, 31), "last": 10.5, "volume": 1200.0,
                              "asks": [10.51, 10.52], "bids": [10.5]})
    assert tick.order_book_id == "000001.XSHE"
    assert (tick.datetime, tick.last, tick.volume, tick.asks, tick.bids) == (
        DT(2024, 1, 5, 9, 31), 10.5, 1200.0, [10.51, 10.52], [10.5])
    assert tick["last"] == 10.5


def test_tick_fields_missing_from_the_dictionary():
    tick = TickObject(STOCK, {"last": 10.5})
    assert all(math.isnan(getattr(tick, f)) for f in ("open", "high", "low", "prev_close", "prev_settlement",
                                                      "limit_up", "limit_down", "open_interest", "total_turnover"))
    assert (tick.asks, tick.bids, tick.ask_vols, tick.bid_vols) == ([], [], [], [])
    assert tick.datetime == datetime.datetime.min
    with pytest.raises(KeyError):
        tick["limit_up"]


@pytest.mark.parametrize("stamp, expected", [
    (20240105093000500, DT(2024, 1, 5, 9, 30, 0, 500000)),
    (np.int64(20240105093000), DT(2024, 1, 5, 9, 30)),
])
def test_tick_time_given_as_a_number(stamp, expected):
    assert TickObject(STOCK, {"datetime": stamp}).datetime == expected


def test_tick_over_nandict_is_nan_everywhere():
    tick = TickObject(STOCK, NANDict())
    assert math.isnan(tick["last"]) and math.isnan(tick.last) and math.isnan(tick.limit_up)


def test_nandict():
    d = NANDict({"last": 3.0})
    assert d["last"] == 3.0 and d.get("last") == 3.0
    assert math.isnan(d["close"]) and math.isnan(d.get("close"))
    assert "close" not in d


def test_tick_fields_can_be_replaced_by_subclass_properties():
    class DayFieldsTick(TickObject):
        @property
        def limit_up(self):
            return 11.0

    tick = DayFieldsTick(STOCK, {"limit_up": 99.0, "last": 10.0})
    assert tick.limit_up == 11.0 and tick.last == 10.0


def test_instrument_attributes_and_dates():
    assert STOCK.listed_date == DT(1991, 4, 3)
    assert STOCK.de_listed_date > DT(2100, 1, 1)      # "0000-00-00": not delisted
    assert STOCK.round_lot == 1 and STOCK.contract_multiplier == 1.0
    assert STOCK.tick_size() == 0.01
    assert "000001.XSHE" in repr(STOCK)


def test_future_tick_size_from_the_getter_or_the_dictionary():
    future = Instrument({"order_book_id": "RB2405", "type": "Future"}, lambda ins: 1.0)
    assert future.tick_size() == 1.0
    assert Instrument({"order_book_id": "RB2405", "type": "Future", "tick_size": 0.5}).tick_size() == 0.5
    with pytest.raises(RuntimeError, match="RB2405"):
        Instrument({"order_book_id": "RB2405", "type": "Future"}).tick_size()


@pytest.mark.parametrize("dic", [{"type": "CS"}, {"order_book_id": "", "type": "CS"},
                                 {"order_book_id": "X", "type": "CS", "listed_date": "someday"}])
def test_invalid_instrument_dictionaries(dic):
    with pytest.raises(ValueError):
        Instrument(dic)


def test_bar_over_a_record():
    record = np.array([(20240105093100, 10.0, 10.2)],
                      dtype=[("datetime", "<u8"), ("open", "<f8"), ("close", "<f8")])[0]
    bar = BarObject(STOCK, record)
    assert (bar.datetime, bar.open, bar.close, bar.last) == (DT(2024, 1, 5, 9, 31), 10.0, 10.2, 10.2)
    assert math.isnan(bar.limit_up)
    with pytest.raises(AttributeError, match="no field"):
        bar.clsoe


def test_bar_over_a_dictionary_prefers_last_and_falls_back_to_the_query_time():
    bar = BarObject(STOCK, {"last": 10.3, "close": 10.2}, dt=DT(2024, 1, 5, 9, 31))
    assert bar.last == 10.3 and bar.datetime == DT(2024, 1, 5, 9, 31)
