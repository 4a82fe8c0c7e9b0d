"""Demo: a paper-trading run of the plug-in against a local redis-server.

The feeder fills the live cache with the last trading day up to 14:30 (the demo's clock); the
engine stand-in then loads the plug-in through its package entry, whose start-up installs the
paper-trading data source over that cache, and runs examples/paper_strategy.py.

    REDIS_URL=redis://127.0.0.1:6379/0 python examples/paper_demo.py
"""

import datetime
import os
import sys
from pathlib import Path

import redis

import kovrac
from corvex.runner import run
from corvex_mod_mirexa_data.live_cache import LiveCache

sys.path.insert(0, str(Path(__file__).resolve().parent))
from feeder import feed_day, feed_settlement  # noqa: E402


def main():
    redis_url = os.environ.get("REDIS_URL", "redis://127.0.0.1:6379/0")
    day = kovrac.get_trading_dates("2005-01-04", datetime.date.today())[-1]
    now = datetime.datetime.combine(day, datetime.time(14, 30))
    dominant = kovrac.get_dominant_future("A", day, day).iloc[-1]

    client = redis.Redis.from_url(redis_url)
    for order_book_id in ("000001.XSHE", dominant):
        bars, ticks = feed_day(client, order_book_id, day, now)
        print("feeder: {} bars and {} ticks of {} on {}".format(bars, ticks, order_book_id, day))
    feed_settlement(client, dominant, day)

    # What the plug-in's reader of the live cache now sees: the last bar the feeder wrote.
    cache = LiveCache(redis_url=redis_url)
    for order_book_id in ("000001.XSHE", dominant):
        bar = cache.get_current_bar(order_book_id=order_book_id)
        print("live cache: current bar of {} at {}, close {:.2f}".format(order_book_id, bar["datetime"], bar["close"]))

    config = {
        "base": {"run_type": "PAPER_TRADING", "frequency": "1d", "start_date": str(day), "now": str(now)},
        "mod": {"mirexa_data": {"redis_url": redis_url}},
    }
    summary = run(config, str(Path(__file__).resolve().parent / "paper_strategy.py"))
    print("run finished: {}".format(summary))


if __name__ == "__main__":
    main()
