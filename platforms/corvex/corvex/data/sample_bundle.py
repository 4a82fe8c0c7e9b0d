"""Write a sample data bundle from the data-service client, for backtests on local files.

Layout written under ``path`` (the layout the bundle data source of the data plug-in reads):

    instruments.json        a list of instrument attribute dictionaries (with "tick_size")
    trading_dates.npy       the exchange's trading dates over the bundle's span, int64 YYYYMMDD
    day_bars.h5             one dataset per order_book_id: "datetime" (uint64 YYYYMMDD000000),
                            "open", "close", "high", "low", "limit_up", "limit_down", "volume",
                            "total_turnover", and for futures "settlement", "prev_settlement",
                            "open_interest"
    h5/minbar/<id>.h5       minute bars: "index" (date, line_no) and "data" ("datetime" uint64
                            YYYYMMDDHHMMSS, "open", "high", "low", "close", "volume",
                            "total_turnover", and for futures "open_interest", "trading_date")
    ticks/<id>.h5           ticks: one dataset per trading day named YYYYMMDD, columns "date",
                            "time" (HHMMSSmmm), prices times 10000 as integers, volumes as floats

Prices are unadjusted. Every instrument's days are those the client serves between the dates.
"""
import datetime
import json
import os

import h5py
import numpy as np
import pandas as pd

DAY_FIELDS = ["open", "close", "high", "low", "limit_up", "limit_down", "volume", "total_turnover"]
FUTURE_DAY_FIELDS = DAY_FIELDS + ["settlement", "prev_settlement", "open_interest"]
MINUTE_FIELDS = ["open", "high", "low", "close", "volume", "total_turnover"]
TICK_PRICES = ["last", "high", "low"] + ["{}{}".format(side, level) for level in range(1, 6) for side in "ab"]
TICK_VALUES = ["volume", "open_interest", "total_turnover"] + [
    "{}{}_v".format(side, level) for level in range(1, 6) for side in "ab"]
PRICE_SCALE = 10000


def _date_numbers(times):
    times = pd.DatetimeIndex(times)
    return (times.year * 10000 + times.month * 100 + times.day).to_numpy(np.int64)


def _bar_datetimes(times):
    times = pd.DatetimeIndex(times)
    return (_date_numbers(times).astype(np.uint64) * 1000000 +
            (times.hour * 10000 + times.minute * 100 + times.second).to_numpy(np.uint64))


def _json_value(value):
    if isinstance(value, (datetime.date, pd.Timestamp)):
        return value.strftime("%Y-%m-%d")
    if isinstance(value, np.generic):
        return value.item()
    return value


def _instrument_record(instrument):
    record = {key: _json_value(value) for key, value in vars(instrument).items() if not key.startswith("_")}
    record["tick_size"] = instrument.tick_size()
    return record


def _write_day_bars(h5, order_book_id, frame, future):
    fields = FUTURE_DAY_FIELDS if future else DAY_FIELDS
    records = np.zeros(len(frame), dtype=[("datetime", np.uint64)] + [(f, np.float64) for f in fields])
    records["datetime"] = _date_numbers(frame.index).astype(np.uint64) * 1000000
    for field in fields:
        if field in frame:
            records[field] = frame[field].to_numpy(np.float64)
    h5.create_dataset(order_book_id, data=records)


def _write_minute_bars(path, frame, future):
    fields = MINUTE_FIELDS + (["open_interest"] if future else [])
    layout = [("datetime", np.uint64)] + [(f, np.float64) for f in fields]
    if future:
        layout.append(("trading_date", np.uint32))
    data = np.zeros(len(frame), dtype=layout)
    data["datetime"] = _bar_datetimes(frame.index)
    for field in fields:
        data[field] = frame[field].to_numpy(np.float64)
    days = _date_numbers(frame["trading_date"]) if future else _date_numbers(frame.index)
    if future:
        data["trading_date"] = days
    starts = np.flatnonzero(np.r_[True, days[1:] != days[:-1]])
    index = np.zeros(len(starts), dtype=[("date", np.uint32), ("line_no", np.uint32)])
    index["date"] = days[starts]
    index["line_no"] = starts
    with h5py.File(path, "w") as h5:
        h5.create_dataset("index", data=index)
        h5.create_dataset("data", data=data)


def _write_ticks(h5, day, frame):
    layout = [("date", np.uint32), ("time", np.uint32)] + [(f, np.int64) for f in TICK_PRICES] + [
        (f, np.float64) for f in TICK_VALUES]
    ticks = np.zeros(len(frame), dtype=layout)
    times = pd.DatetimeIndex(frame.index)
    ticks["date"] = _date_numbers(times)
    ticks["time"] = (times.hour * 10000000 + times.minute * 100000 + times.second * 1000 +
                     times.microsecond // 1000).to_numpy(np.uint32)
    for field in TICK_PRICES:
        ticks[field] = np.round(frame[field].to_numpy(np.float64) * PRICE_SCALE).astype(np.int64)
    for field in TICK_VALUES:
        if field in frame:
            ticks[field] = frame[field].to_numpy(np.float64)
    h5.create_dataset(str(day), data=ticks)


def make_bundle(path, start_date, end_date, order_book_ids, minute_bars=True, ticks=True, client=None):
    """Write a bundle of ``order_book_ids`` over the trading days from ``start_date`` to ``end_date``.

    ``client`` is the data-service client module (kovrac by default). Returns ``path``.
    """
    if client is None:
        import kovrac as client
    start = pd.Timestamp(start_date).date()
    end = pd.Timestamp(end_date).date()
    if end < start:
        raise ValueError("end_date {} is before start_date {}".format(end, start))
    ids = [order_book_ids] if isinstance(order_book_ids, str) else list(order_book_ids)
    instruments = client.instruments(ids)
    unknown = sorted(set(ids) - {i.order_book_id for i in instruments})
    if unknown:
        raise ValueError("the data service knows no instrument {}".format(", ".join(unknown)))
    os.makedirs(os.path.join(path, "h5", "minbar"), exist_ok=True)
    os.makedirs(os.path.join(path, "ticks"), exist_ok=True)

    with open(os.path.join(path, "instruments.json"), "w", encoding="utf-8") as f:
        json.dump([_instrument_record(i) for i in instruments], f, ensure_ascii=False, indent=1)
    np.save(os.path.join(path, "trading_dates.npy"), _date_numbers(client.get_trading_dates(start, end)))

    with h5py.File(os.path.join(path, "day_bars.h5"), "w") as day_h5:
        for instrument in instruments:
            oid = instrument.order_book_id
            future = instrument.type == "Future"
            frame = client.get_price(oid, start, end, frequency="1d", adjust_type="none")
            if frame is None:
                continue
            frame = frame.droplevel(0)
            _write_day_bars(day_h5, oid, frame, future)
            if minute_bars:
                minutes = client.get_price(oid, start, end, frequency="1m", adjust_type="none")
                if minutes is not None:
                    _write_minute_bars(os.path.join(path, "h5", "minbar", oid + ".h5"), minutes.droplevel(0), future)
            if ticks:
                with h5py.File(os.path.join(path, "ticks", oid + ".h5"), "w") as tick_h5:
                    for day in _date_numbers(frame.index):
                        frame_of_day = client.get_price(oid, int(day), int(day), frequency="tick")
                        if frame_of_day is not None:
                            _write_ticks(tick_h5, int(day), frame_of_day)
    return path
