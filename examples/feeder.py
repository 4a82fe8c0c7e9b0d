"""What the outside feeder of a paper-trading run does, for the demo: it fills the Redis live
cache with one trading day up to a given time, from the data-service client's data.

Keys: the bar list named by the order_book_id, the tick list "tick_<id>", the snapshot string
"snapshot:<id>" and the "settlement" hash; every bar, tick and snapshot is one JSON object.
"""

import simplejson as json

import kovrac

LEVELS = 5


def _bar_datetime(ts):
    return int(ts.strftime("%Y%m%d%H%M%S"))


def _date_number(ts):
    return ts.year * 10000 + ts.month * 100 + ts.day


def _tick(order_book_id, ts, row):
    tick = {
        "order_book_id": order_book_id,
        "datetime": _bar_datetime(ts) * 1000 + ts.microsecond // 1000,
        "date": _date_number(ts),
        "time": int(ts.strftime("%H%M%S")) * 1000 + ts.microsecond // 1000,
        "trading_date": _date_number(row.get("trading_date", ts)),
        "ask": [row["a{}".format(i)] for i in range(1, LEVELS + 1)],
        "bid": [row["b{}".format(i)] for i in range(1, LEVELS + 1)],
        "ask_vol": [row["a{}_v".format(i)] for i in range(1, LEVELS + 1)],
        "bid_vol": [row["b{}_v".format(i)] for i in range(1, LEVELS + 1)],
    }
    for name in ("open", "last", "high", "low", "prev_close", "limit_up", "limit_down", "volume",
                 "total_turnover", "open_interest"):
        if name in row:
            tick[name] = float(row[name])
    return tick


def feed_day(client, order_book_id, day, until):
    """Writes `order_book_id`'s bars and ticks of trading day `day` up to `until`, and its snapshot."""
    bars = kovrac.get_price(order_book_id, day, day, frequency="1m", adjust_type="none").droplevel(0)
    bars = bars[bars.index <= until]
    client.delete(order_book_id, "tick_" + order_book_id)
    records = []
    for ts, row in bars.iterrows():
        record = {name: float(value) for name, value in row.items() if name != "trading_date"}
        record["datetime"] = _bar_datetime(ts)
        record["trading_date"] = _date_number(row["trading_date"]) if "trading_date" in row else _date_number(ts)
        records.append(json.dumps(record))
    if records:
        client.rpush(order_book_id, *records)

    ticks = kovrac.get_price(order_book_id, day, day, frequency="tick")
    ticks = ticks[ticks.index <= until].tail(100)
    cached = [_tick(order_book_id, ts, row) for ts, row in ticks.iterrows()]
    if cached:
        client.rpush("tick_" + order_book_id, *(json.dumps(t) for t in cached))
        client.set("snapshot:" + order_book_id, json.dumps(cached[-1]))
    return len(records), len(cached)


def feed_settlement(client, order_book_id, day):
    bars = kovrac.get_price(order_book_id, day, day, frequency="1d", fields=["settlement"])
    if bars is not None:
        client.hset("settlement", order_book_id, repr(float(bars["settlement"].iloc[-1])))
