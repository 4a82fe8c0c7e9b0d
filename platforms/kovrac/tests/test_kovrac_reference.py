import datetime
import re

import numpy as np
import pandas as pd
import pytest

import kovrac


def test_instrument_fields_are_attributes():
    stock = kovrac.instruments("000001.XSHE")
    fields = vars(stock)
    assert {"order_book_id", "symbol", "type", "exchange", "listed_date", "de_listed_date", "round_lot",
            "board_type", "status", "trading_hours", "market_tplus"} <= set(fields)
    assert "tick_size" not in fields and stock.tick_size() == 0.01
    future = kovrac.instruments(["A2401", "unknown", "IF88"])
    assert [i.order_book_id for i in future] == ["A2401", "IF88"]
    assert (future[0].type, future[0].exchange, future[0].underlying_symbol) == ("Future", "DCE", "A")
    assert (future[0].listed_date, future[0].de_listed_date) == ("2023-01-02", "2024-01-15")
    assert future[0].contract_multiplier == 10 and future[0].tick_size() == 1.0
    assert kovrac.instruments("unknown") is None


def test_all_instruments_filters_by_type_and_date():
    frame = kovrac.all_instruments()
    assert frame["order_book_id"].is_unique and {"CS", "INDX", "ETF", "LOF", "Future"} == set(frame["type"])
    stocks = kovrac.all_instruments(type="CS", date="2024-06-03")["order_book_id"].tolist()
    assert "000001.XSHE" in stocks and "000003.XSHE" not in stocks and "300999.XSHE" not in stocks
    funds = kovrac.all_instruments(type=["ETF", "LOF"])["order_book_id"].tolist()
    assert funds == ["510050.XSHG", "160105.XSHE"]
    with pytest.raises(ValueError, match="unknown instrument type"):
        kovrac.all_instruments(type="Bond")


@pytest.mark.parametrize("query, order_book_id, start, end, expected", [
    (kovrac.is_suspended, "600005.XSHG", "2024-03-04", "2024-03-06", [True, True, True]),
    (kovrac.is_suspended, "000001.XSHE", "2024-03-04", "2024-03-06", [False, False, False]),
    (kovrac.is_st_stock, "000004.XSHE", "2021-04-29", "2021-05-06", [True, True, False, False, False, False]),
])
def test_status_frames_hold_one_flag_per_day(query, order_book_id, start, end, expected):
    frame = query(order_book_id, start, end)
    assert list(frame.columns) == [order_book_id]
    assert frame.index[0] == pd.Timestamp(start) and frame.index[-1] == pd.Timestamp(end)
    assert frame[order_book_id].tolist() == expected


def test_status_queries_edges():
    whole = kovrac.is_suspended("000003.XSHE")
    assert whole.index[-1] == pd.Timestamp("2018-12-27")  # the whole listed life without dates
    assert kovrac.is_suspended("300999.XSHE") is None
    with pytest.raises(ValueError):
        kovrac.is_suspended("999999.XSHE")
    assert kovrac._is_st_stock("000004.XSHE", 20210430) is True
    assert kovrac._is_st_stock("000004.XSHE", "2022-01-04") is False


def test_corporate_actions():
    dividends = kovrac.get_dividend("600519.XSHG", adjusted=False)
    assert dividends.index.name == "announcement_date"
    assert {"book_closure_date", "ex_dividend_date", "payable_date", "dividend_cash_before_tax",
            "round_lot"} <= set(dividends.columns)
    assert (dividends.index > pd.Timestamp.now()).sum() == 1
    assert kovrac.get_dividend("000002.XSHE") is None
    adjusted = kovrac.get_dividend("000001.XSHE", adjusted=True)["dividend_cash_before_tax"]
    raw = kovrac.get_dividend("000001.XSHE")["dividend_cash_before_tax"]
    assert adjusted.iloc[0] == pytest.approx(raw.iloc[0] / 1.2) and adjusted.iloc[-1] == raw.iloc[-1]
    split = kovrac.get_split("000001.XSHE")
    assert split.index.name == "ex_dividend_date"
    assert split.loc["2016-06-16"].tolist() == [10.0, 12.0]
    transformation = kovrac.get_share_transformation("000003.XSHE")
    assert transformation.loc[0, ["successor", "share_conversion_ratio"]].tolist() == ["000002.XSHE", 1.25]
    assert kovrac.get_share_transformation("000001.XSHE") is None


def test_dominant_contract_runs():
    dominant = kovrac.futures.get_dominant("A", "2023-11-28", "2023-12-04")
    assert dominant.tolist() == ["A2401"] * 3 + ["A2405"] * 2
    assert isinstance(dominant.index, pd.DatetimeIndex)
    pd.testing.assert_series_equal(kovrac.get_dominant_future("A", "2023-11-28", "2023-12-04"), dominant)
    assert kovrac.futures.get_dominant("ZZ", "2023-11-28", "2023-12-04") is None


def test_trading_parameters():
    frame = kovrac.futures.get_trading_parameters(["A2401", "IF2401"], "2023-11-30", "2023-12-01")
    assert frame.index.names == ["order_book_id", "trading_date"]
    assert list(frame.columns) == ["long_margin_ratio", "short_margin_ratio", "commission_type",
                                   "open_commission", "close_commission", "close_commission_today"]
    assert frame["commission_type"].tolist() == ["by_volume"] * 2 + ["by_money"] * 2
    assert frame.loc["A2401", "long_margin_ratio"].tolist() == [0.12, 0.17]  # the month before delivery
    latest = kovrac.futures.get_trading_parameters("A2401", fields="long_margin_ratio")
    assert latest.index.tolist() == [("A2401", pd.Timestamp("2024-01-15"))] and list(latest.columns) == [
        "long_margin_ratio"]
    margins = kovrac.future_commission_margin("IF2401", hedge_flag="speculation").iloc[0]
    assert margins["commission_type"] == "by_money"
    assert {"close_commission_ratio", "close_commission_today_ratio", "open_commission_ratio",
            "short_margin_ratio", "long_margin_ratio"} <= set(margins.index)
    assert kovrac.future_commission_margin("000001.XSHE") is None


def test_open_auction_rows_leave_some_days_out():
    frame = kovrac.get_open_auction_info(["600519.XSHG", "A2409"], "2024-06-03", "2024-06-28", ["volume"])
    assert frame.index.names == ["order_book_id", "datetime"] and list(frame.columns) == ["volume"]
    stock_times = frame.loc["600519.XSHG"].index
    assert set(stock_times.time) == {datetime.time(9, 25)}
    assert set(frame.loc["A2409"].index.time) == {datetime.time(9, 0)}
    assert 0 < 19 - len(stock_times) < 5
    assert kovrac.get_open_auction_info("600519.XSHG", "2024-06-01", "2024-06-02", ["volume"]) is None


@pytest.mark.parametrize("order_book_id, hours", [
    ("000001.XSHE", "09:31-11:30,13:01-15:00"),
    ("IF2401", "09:31-11:30,13:01-15:00"),
    ("A2401", "21:01-23:00,09:01-10:15,10:31-11:30,13:31-15:00"),
    ("AU88", "21:01-02:30,09:01-10:15,10:31-11:30,13:31-15:00"),
])
def test_trading_hours_text(order_book_id, hours):
    text = kovrac.get_trading_hours(order_book_id, frequency="tick")
    assert text == hours and re.fullmatch(r"\d\d:\d\d-\d\d:\d\d(,\d\d:\d\d-\d\d:\d\d)*", text)


def test_yield_curve():
    curve = kovrac.get_yield_curve("2024-06-03", "2024-06-05")
    assert curve.index.tolist() == list(pd.to_datetime(["2024-06-03", "2024-06-04", "2024-06-05"]))
    assert {"0S", "1M", "3M", "6M", "1Y", "2Y", "3Y", "5Y", "10Y"} <= set(curve.columns)
    assert ((curve > 0) & (curve < 0.1)).all().all()
    assert list(kovrac.get_yield_curve("2024-06-03", "2024-06-03", tenor="10Y").columns) == ["10Y"]


@pytest.mark.parametrize("call", [
    lambda f: f.all_instruments(),
    lambda f: f.get_holdings("510050", "2020-05-01"),
    lambda f: f.get_asset_allocation("160105"),
    lambda f: f.get_dividend("000311"),
    lambda f: f.get_split("510050"),
    lambda f: f.get_manager(["510050", "000311"]),
    lambda f: f.get_nav("510050", "2024-06-03", "2024-06-05", fields="unit_net_value"),
    lambda f: f.get_ratings("000311", 20240101),
    lambda f: f.get_units_change("000311"),
])
def test_fund_queries_answer_small_deterministic_frames(call):
    first = call(kovrac.fund)
    assert isinstance(first, pd.DataFrame) and 0 < len(first) < 100
    pd.testing.assert_frame_equal(first, call(kovrac.fund))


def test_fund_queries_of_unknown_codes_are_none():
    assert kovrac.fund.get_holdings("999999") is None and kovrac.fund.get_nav("999999") is None
    assert kovrac.fund.instruments("510050").fund_type == "ETF"
    assert kovrac.fund.instruments(["510050", "999999"])[0].order_book_id == "510050"


def test_vezir_answers_history():
    closes = kovrac.vezir.history("600519.XSHG", 3, end_date="2024-06-05")
    assert closes.index.tolist() == list(pd.to_datetime(["2024-06-03", "2024-06-04", "2024-06-05"]))
    assert kovrac.vezir.latest_close("600519.XSHG", "2024-06-05") == closes.iloc[-1]
    assert np.isfinite(kovrac.vezir.latest_close("A88"))
