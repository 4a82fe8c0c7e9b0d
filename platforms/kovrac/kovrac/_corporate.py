"""Corporate actions and trading status of the synthetic stocks.

Dividends and splits are fixed tables (plus one dividend that is always
announced a month ahead of the wall clock); they also drive the price
adjustment factors. Special treatment and suspensions are day masks over the
calendar.
"""
import datetime
import functools
from dataclasses import dataclass

import numpy as np

from . import _dates
from ._seed import rng_for


@dataclass(frozen=True)
class Dividend:
    announcement_date: datetime.date
    book_closure_date: datetime.date
    ex_dividend_date: datetime.date
    payable_date: datetime.date
    cash_per_ten_shares: float


@dataclass(frozen=True)
class Split:
    ex_dividend_date: datetime.date
    shares_from: float
    shares_to: float


def _yearly_dividends(month, closure_day, first_cash, cash_step):
    dividends = []
    for year in range(2015, 2025):
        closure = _dates.trading_day_on_or_after(datetime.date(year, month, closure_day))
        ex_date = _dates.day_of(_dates.position(closure, side="right"))
        announcement = _dates.trading_day_on_or_after(datetime.date(year, month, 1))
        dividends.append(Dividend(announcement, closure, ex_date, ex_date, first_cash + cash_step * (year - 2015)))
    return tuple(dividends)


DIVIDENDS = {
    "000001.XSHE": _yearly_dividends(6, 12, 1.5, 0.2),
    "600519.XSHG": _yearly_dividends(6, 25, 150.0, 15.0),
}
# 600519.XSHG also has a dividend announced in the future, see upcoming_dividend()
UPCOMING_DIVIDEND_OF = "600519.XSHG"

SPLITS = {
    "000001.XSHE": (
        Split(_dates.trading_day_on_or_after(datetime.date(2013, 6, 20)), 10.0, 16.0),
        Split(_dates.trading_day_on_or_after(datetime.date(2016, 6, 16)), 10.0, 12.0),
    ),
    "600000.XSHG": (Split(_dates.trading_day_on_or_after(datetime.date(2017, 5, 25)), 10.0, 13.0),),
}

# predecessor -> (successor, successor shares per predecessor share, effective date)
SHARE_TRANSFORMATIONS = {"000003.XSHE": ("000002.XSHE", 1.25, datetime.date(2018, 12, 28))}

ST_PERIODS = {"000004.XSHE": ((datetime.date(2018, 5, 2), datetime.date(2021, 4, 30)),
                              (datetime.date(2023, 5, 8), _dates.LAST_DAY))}

SUSPENSION_BLOCKS = {"600005.XSHG": ((datetime.date(2024, 3, 4), datetime.date(2024, 3, 29)),)}
SUSPENSION_RATE = {"600005.XSHG": 0.07}


def upcoming_dividend():
    """A dividend announced 30 days after today, so one announcement always lies in the future."""
    today = _dates.today()
    closure = today + datetime.timedelta(days=60)
    ex_date = closure + datetime.timedelta(days=1)
    return Dividend(today + datetime.timedelta(days=30), closure, ex_date, ex_date, 300.0)


def dividends_of(order_book_id):
    dividends = DIVIDENDS.get(order_book_id, ())
    if order_book_id == UPCOMING_DIVIDEND_OF:
        dividends += (upcoming_dividend(),)
    return dividends


def _mask(periods):
    mask = np.zeros(len(_dates.TRADING_DAYS), dtype=bool)
    for first, last in periods:
        mask[_dates.position(first):_dates.position(last, side="right")] = True
    return mask


@functools.lru_cache(maxsize=None)
def st_mask(order_book_id):
    mask = _mask(ST_PERIODS.get(order_book_id, ()))
    mask.setflags(write=False)
    return mask


@functools.lru_cache(maxsize=None)
def suspended_mask(order_book_id):
    mask = _mask(SUSPENSION_BLOCKS.get(order_book_id, ()))
    rate = SUSPENSION_RATE.get(order_book_id, 0.0)
    if rate:
        mask |= rng_for(order_book_id, "suspension").random(len(mask)) < rate
    mask.setflags(write=False)
    return mask


def adjustment_factors(order_book_id, first, closes):
    """Cumulative adjustment factor of each day of a price table starting at calendar position `first`.

    `closes` are the table's adjusted (smooth) closes; the unadjusted close of a
    day is its adjusted close divided by the factor. Each ex-date multiplies
    the factor by split ratio × previous close / (previous close − cash per share).
    Only the fixed tables count: the upcoming dividend has no ex-date with data yet.
    """
    events = [(d.ex_dividend_date, d.cash_per_ten_shares / 10.0, 1.0) for d in DIVIDENDS.get(order_book_id, ())]
    events += [(s.ex_dividend_date, 0.0, s.shares_to / s.shares_from) for s in SPLITS.get(order_book_id, ())]
    factors = np.ones(len(closes))
    for ex_date, cash, ratio in sorted(events):
        row = _dates.position(ex_date) - first
        if 0 < row < len(closes):
            previous = closes[row - 1] / factors[row - 1]
            factors[row:] *= ratio * previous / (previous - cash)
    return factors
