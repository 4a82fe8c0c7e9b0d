"""Trading status and corporate actions of stocks."""
import numpy as np
import pandas as pd

from . import _corporate, _dates, _universe


def _flags(order_book_id, mask, start_date, end_date):
    instrument = _universe.require(order_book_id)
    positions = _universe.listed_positions(instrument, start_date, end_date)
    if not len(positions):
        return None
    return pd.DataFrame({order_book_id: mask[positions]}, index=_dates.as_timestamps(positions).rename("date"))


def is_suspended(order_book_id, start_date=None, end_date=None):
    """One boolean column named by the id, indexed by the listed days (default: listing to today); None
    without days; ValueError for an unknown id."""
    return _flags(order_book_id, _corporate.suspended_mask(order_book_id), start_date, end_date)


def is_st_stock(order_book_id, start_date=None, end_date=None):
    """Special-treatment flags, shaped as is_suspended."""
    return _flags(order_book_id, _corporate.st_mask(order_book_id), start_date, end_date)


def _is_st_stock(order_book_id, date):
    """Whether the stock is under special treatment on `date`."""
    _universe.require(order_book_id)
    day = _dates.to_date(date)
    return any(first <= day <= last for first, last in _corporate.ST_PERIODS.get(order_book_id, ()))


def _timestamps(dates):
    return pd.DatetimeIndex(np.array(dates, dtype="datetime64[ns]"))


def get_dividend(order_book_id, adjusted=False):
    """Dividends indexed by announcement_date, cash per `round_lot` (10) shares; None without dividends.

    `adjusted` expresses the cash in today's shares, after the later splits.
    """
    dividends = sorted(_corporate.dividends_of(order_book_id), key=lambda d: d.announcement_date)
    if not dividends:
        return None
    cash = np.array([d.cash_per_ten_shares for d in dividends])
    if adjusted:
        for split in _corporate.SPLITS.get(order_book_id, ()):
            later = np.array([d.ex_dividend_date < split.ex_dividend_date for d in dividends])
            cash = np.where(later, cash * split.shares_from / split.shares_to, cash)
    return pd.DataFrame(
        {
            "book_closure_date": _timestamps([d.book_closure_date for d in dividends]),
            "ex_dividend_date": _timestamps([d.ex_dividend_date for d in dividends]),
            "payable_date": _timestamps([d.payable_date for d in dividends]),
            "dividend_cash_before_tax": np.round(cash, 4),
            "round_lot": np.full(len(dividends), 10.0),
        },
        index=_timestamps([d.announcement_date for d in dividends]).rename("announcement_date"),
    )


def get_split(order_book_id):
    """Splits indexed by ex_dividend_date: split_coefficient_from shares become split_coefficient_to."""
    splits = _corporate.SPLITS.get(order_book_id)
    if not splits:
        return None
    return pd.DataFrame(
        {"split_coefficient_from": [s.shares_from for s in splits],
         "split_coefficient_to": [s.shares_to for s in splits]},
        index=_timestamps([s.ex_dividend_date for s in splits]).rename("ex_dividend_date"),
    )


def get_share_transformation(predecessor=None):
    """Conversions of a predecessor's shares into a successor's (all of them without an argument); None if none."""
    rows = [
        {"predecessor": old, "successor": new, "share_conversion_ratio": ratio, "effective_date": pd.Timestamp(day)}
        for old, (new, ratio, day) in _corporate.SHARE_TRANSFORMATIONS.items()
        if predecessor is None or old == predecessor
    ]
    return pd.DataFrame(rows) if rows else None
