"""bar_resampler through its Python surface: host instruments, keyword calls, the rules table."""

import numpy as np
import pytest

from corvex.model.instrument import Instrument
from corvex_mod_mirexa_data.data_sources import bar_resampler
from corvex_mod_mirexa_data.data_sources.bar_resampler import (
    FIELD_AGG_FUNCTIONS,
    _resample_future_bars,
    _simple_resample_bars,
    resample_bars,
)

LAYOUT = np.dtype([("datetime", "u8"), ("open", "f8"), ("high", "f8"), ("low", "f8"), ("close", "f8"),
                   ("volume", "f8")])


def bars_at(times, day=20240102):
    """One bar per HHMM of `times`; times smaller than the first one fall on the next day. Bar k has
    open k, close k + 0.5, high k + 1, low k - 1 and volume 10^k."""
    bars = np.zeros(len(times), LAYOUT)
    days = [day if t >= times[0] else day + 1 for t in times]
    bars["datetime"] = [d * 1000000 + t * 100 for d, t in zip(days, times)]
    k = np.arange(len(times), dtype=float)
    bars["open"], bars["close"], bars["high"], bars["low"], bars["volume"] = k, k + 0.5, k + 1, k - 1, 10 ** k
    return bars


def test_rules_table():
    assert FIELD_AGG_FUNCTIONS == {
        "datetime": "last", "open": "first", "close": "last", "high": np.maximum, "low": np.minimum,
        "limit_up": "first", "limit_down": "first", "total_turnover": np.add, "volume": np.add,
        "acc_net_value": "last", "unit_net_value": "last", "discount_rate": "last", "settlement": "last",
        "prev_settlement": "last", "open_interest": "last", "basis_spread": "last", "trading_date": "last",
    }
    assert all(isinstance(how, np.ufunc) for how in FIELD_AGG_FUNCTIONS.values() if not isinstance(how, str))


# A night session past midnight and a morning: 21:01, 21:02, 01:00, 09:01, 09:02.
NIGHT_AND_MORNING = [2101, 2102, 100, 901, 902]


@pytest.mark.parametrize("instrument, closes", [
    # by clock, 240 minutes from 21:01: [21:01, 21:02, 01:00] (01:00 is minute 239), then the morning
    (Instrument({"order_book_id": "RB2405", "type": "Future", "exchange": "SHFE"}), [2.5, 4.5]),
    # financial futures and stocks: runs of 240 bars
    (Instrument({"order_book_id": "IF2405", "type": "Future", "exchange": "CFFEX"}), [4.5]),
    (Instrument({"order_book_id": "IF2406", "type": "Future", "exchange": "CCFX"}), [4.5]),
    (Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"}), [4.5]),
])
def test_host_instruments_choose_the_method(instrument, closes):
    bars = bars_at(NIGHT_AND_MORNING)
    result = resample_bars(instrument=instrument, bars=bars, fields=("close", "volume"), resample=240)
    assert result.dtype.names == ("close", "volume")
    assert result["close"].tolist() == closes
    assert result["volume"].sum() == bars["volume"].sum()


@pytest.mark.parametrize("method", [_simple_resample_bars, _resample_future_bars])
def test_include_last_defaults_to_true(method):
    bars = bars_at([931, 932, 933, 934, 935, 936, 937])
    kept = method(bars=bars, fields=None, resample=3)
    assert kept.dtype == LAYOUT
    assert kept["open"].tolist() == [0, 3, 6] and kept["close"].tolist() == [2.5, 5.5, 6.5]
    assert kept["high"].tolist() == [3, 6, 7] and kept["low"].tolist() == [-1, 2, 5]
    assert kept["volume"].tolist() == [111, 111000, 10 ** 6]
    assert kept["datetime"].tolist() == [20240102093300, 20240102093600, 20240102093700]
    assert len(method(bars, None, 3, False)) == 2


def test_replaced_resampler_is_followed(monkeypatch):
    monkeypatch.setattr(bar_resampler, "_resample_future_bars", lambda *args: ("by clock", args))
    future = Instrument({"order_book_id": "RB2405", "type": "Future", "exchange": "SHFE"})
    bars = bars_at([931])
    assert resample_bars(future, bars, "close", 5) == ("by clock", (bars, "close", 5, True))
