"""Mutual-fund reference data: three funds with quarterly reports and daily net values.

Funds are named by their plain six-digit codes ("510050", "160105", "000311").
Report-style queries answer the latest report at or before `date` (today
without a date); unknown codes give None.
"""
import datetime
import functools

import numpy as np
import pandas as pd

from . import _dates
from ._seed import rng_for
from ._series import mean_reverting_walk
from ._universe import Instrument

_FUNDS = {
    "510050": {"symbol": "Index 50 ETF", "fund_type": "ETF", "exchange": "XSHG",
               "establishment_date": "2004-12-30", "listed_date": "2005-02-23", "nav_level": 2.5},
    "160105": {"symbol": "Iota Growth LOF", "fund_type": "Hybrid", "exchange": "XSHE",
               "establishment_date": "2004-11-18", "listed_date": "2005-03-07", "nav_level": 1.2},
    "000311": {"symbol": "Kappa Bond Fund", "fund_type": "Bond", "exchange": "",
               "establishment_date": "2013-09-17", "listed_date": "2013-09-17", "nav_level": 1.05},
}
_MANAGERS = {
    "510050": (("M0001", "Chen Ming", "2004-12-30", "2015-06-30"), ("M0002", "Li Hua", "2015-07-01", None)),
    "160105": (("M0003", "Wang Fang", "2004-11-18", None),),
    "000311": (("M0004", "Zhao Lei", "2013-09-17", "2019-12-31"), ("M0005", "Sun Li", "2020-01-01", None)),
}
_HOLDINGS = ("600519.XSHG", "000001.XSHE", "600000.XSHG", "000002.XSHE", "600005.XSHG")
NAV_FIELDS = ("acc_net_value", "unit_net_value", "subscribe_status", "redeem_status", "change_rate")


def _code(value):
    return value if isinstance(value, str) and value in _FUNDS else None


def _report_dates(code, months, date):
    """Report dates (quarter or half-year ends in `months`) from the fund's second year up to `date` or today."""
    end = _dates.today() if date is None else _dates.to_date(date)
    first_year = int(_FUNDS[code]["establishment_date"][:4]) + 1
    ends = [datetime.date(year, month, 30 if month in (6, 9) else 31)
            for year in range(first_year, end.year + 1) for month in months]
    return [day for day in ends if day <= end]


def _latest_report(code, date, months=(3, 6, 9, 12)):
    reports = _report_dates(code, months, date) if code else []
    return reports[-1] if reports else None


def all_instruments(date=None):
    """One row per fund established on or before `date` (all without a date)."""
    day = None if date is None else _dates.to_date(date).isoformat()
    rows = [{"order_book_id": code, **{k: v for k, v in info.items() if k != "nav_level"},
             "de_listed_date": "2099-12-31"}
            for code, info in _FUNDS.items() if day is None or info["establishment_date"] <= day]
    return pd.DataFrame(rows)


def instruments(order_book_ids):
    """The fund of one code (None when unknown), or the list of the known funds of a list of codes."""
    def make(code):
        if _code(code) is None:
            return None
        info = {k: v for k, v in _FUNDS[code].items() if k != "nav_level"}
        return Instrument({"order_book_id": code, "type": "PublicFund", **info})

    if isinstance(order_book_ids, str):
        return make(order_book_ids)
    return [i for i in map(make, order_book_ids) if i is not None]


def get_holdings(order_book_id, date=None):
    """Stock holdings of the latest quarterly report: weight, shares, market_value, indexed by report date."""
    report = _latest_report(_code(order_book_id), date)
    if report is None:
        return None
    rng = rng_for(order_book_id, report, "holdings")
    weights = np.round(np.sort(rng.dirichlet(np.ones(len(_HOLDINGS))))[::-1] * 0.8, 4)
    market_value = np.round(weights * 5e9, 2)
    return pd.DataFrame(
        {"order_book_id": list(_HOLDINGS), "weight": weights, "market_value": market_value,
         "shares": np.round(market_value / rng.uniform(5, 50, len(_HOLDINGS)), -2)},
        index=pd.DatetimeIndex([report] * len(_HOLDINGS), name="date"),
    )


def get_asset_allocation(order_book_id, date=None):
    """Shares of stock, bond, fund, cash and other assets and the net asset of the latest quarterly report."""
    report = _latest_report(_code(order_book_id), date)
    if report is None:
        return None
    rng = rng_for(order_book_id, report, "allocation")
    shares = np.round(rng.dirichlet([8, 3, 0.5, 1, 0.5]), 4)
    return pd.DataFrame(
        [{**dict(zip(("stock", "bond", "fund", "cash", "other"), shares)),
          "net_asset": round(float(rng.uniform(1e9, 9e9)), 2)}],
        index=pd.DatetimeIndex([report], name="date"),
    )


def _dividend_dates():
    return [_dates.trading_day_on_or_after(datetime.date(year, 11, 20)) for year in range(2015, 2025)]


def get_dividend(order_book_id):
    """Yearly cash dividends per unit, indexed by ex_dividend_date."""
    code = _code(order_book_id)
    if code is None:
        return None
    ex_dates = _dividend_dates()
    cash = np.round(rng_for(code, "dividend").uniform(0.01, 0.05, len(ex_dates)), 4)
    return pd.DataFrame(
        {"book_closure_date": pd.DatetimeIndex(ex_dates) - pd.Timedelta(days=1),
         "payable_date": pd.DatetimeIndex(ex_dates) + pd.Timedelta(days=3),
         "dividend_before_tax": cash},
        index=pd.DatetimeIndex(ex_dates, name="ex_dividend_date"),
    )


def get_split(order_book_id):
    """Unit splits indexed by ex_dividend_date (only the ETF has one); None without."""
    if order_book_id != "510050":
        return None
    return pd.DataFrame({"split_ratio": [1.5]}, index=pd.DatetimeIndex([datetime.date(2014, 12, 8)],
                                                                       name="ex_dividend_date"))


def get_manager(order_book_ids):
    """Managers of one or more funds, indexed by (order_book_id, manager_id); end_date NaT for the current one."""
    codes = [order_book_ids] if isinstance(order_book_ids, str) else list(order_book_ids)
    rows = [{"order_book_id": code, "manager_id": mid, "name": name, "title": "fund manager",
             "start_date": pd.Timestamp(start), "end_date": pd.Timestamp(end) if end else pd.NaT}
            for code in codes if _code(code) for mid, name, start, end in _MANAGERS[code]]
    return pd.DataFrame(rows).set_index(["order_book_id", "manager_id"]) if rows else None


@functools.lru_cache(maxsize=None)
def _nav_history(code):
    """Unit and accumulated net values of every calendar day from the fund's establishment."""
    first = _dates.position(_FUNDS[code]["establishment_date"])
    n = len(_dates.TRADING_DAYS) - first
    unit = np.round(_FUNDS[code]["nav_level"] * np.exp(mean_reverting_walk(rng_for(code, "nav"), n, 0.998, 0.01)), 4)
    paid = np.zeros(n)
    dividends = get_dividend(code)
    for ex_date, cash in zip(dividends.index, dividends["dividend_before_tax"]):
        paid[_dates.position(ex_date) - first:] += cash
    return first, unit, np.round(unit + paid, 4)


def get_nav(order_book_ids, start_date=None, end_date=None, fields=None):
    """Daily net values indexed by (order_book_id, datetime), columns of NAV_FIELDS (or `fields`); None without.

    The end defaults to today and the start to the establishment date.
    """
    names = list(NAV_FIELDS) if fields is None else ([fields] if isinstance(fields, str) else list(fields))
    unknown = [name for name in names if name not in NAV_FIELDS]
    if unknown:
        raise ValueError(f"unknown net value fields {unknown}; use some of {', '.join(NAV_FIELDS)}")
    codes = [order_book_ids] if isinstance(order_book_ids, str) else list(order_book_ids)
    frames = []
    for code in filter(_code, codes):
        first, unit, accumulated = _nav_history(code)
        end = _dates.today() if end_date is None else _dates.to_date(end_date)
        start = _FUNDS[code]["establishment_date"] if start_date is None else start_date
        positions = _dates.served_positions(start, end)
        positions = positions[positions >= first]
        if not len(positions):
            continue
        rows = positions - first
        previous = unit[np.maximum(rows - 1, 0)]
        values = {
            "acc_net_value": accumulated[rows], "unit_net_value": unit[rows],
            "subscribe_status": np.full(len(rows), "Open", dtype=object),
            "redeem_status": np.full(len(rows), "Open", dtype=object),
            "change_rate": np.round(unit[rows] / previous - 1, 6),
        }
        index = pd.MultiIndex.from_arrays(
            [np.full(len(rows), code, dtype=object), _dates.as_timestamps(positions)],
            names=["order_book_id", "datetime"])
        frames.append(pd.DataFrame({name: values[name] for name in names}, index=index))
    return pd.concat(frames) if frames else None


def get_ratings(order_book_id, date=None):
    """Three- and five-year ratings (1 to 5 stars) of the latest quarterly report."""
    report = _latest_report(_code(order_book_id), date)
    if report is None:
        return None
    rng = rng_for(order_book_id, report, "ratings")
    return pd.DataFrame([{"rating_3y": int(rng.integers(1, 6)), "rating_5y": int(rng.integers(1, 6))}],
                        index=pd.DatetimeIndex([report], name="date"))


def get_units_change(order_book_id, date=None):
    """Units subscribed, redeemed and outstanding of the latest half-year report."""
    report = _latest_report(_code(order_book_id), date, months=(6, 12))
    if report is None:
        return None
    rng = rng_for(order_book_id, report, "units")
    subscribed, redeemed = np.round(rng.uniform(1e7, 5e8, 2), -2)
    return pd.DataFrame(
        [{"subscribe_units": subscribed, "redeem_units": redeemed,
          "units": round(float(rng.uniform(1e9, 8e9)), -2)}],
        index=pd.DatetimeIndex([report], name="date"),
    )
