"""Demo: a paper-trading run of the plug-in against a local redis-server.

The feeder fills the live cache with the last trading day up to 14:30 (the demo's clock); the
engine stand-in then loads the plug-in through its package entry, whose start-up installs the
paper-trading data source over that cache, and runs examples/paper_strategy.py.

A second, minute-frequency run then follows bar events: a publisher thread announces the day's
last minutes on the channel "market_event" (before trading, five bars, after trading), the
plug-in's event source turns them into engine events, and examples/bar_strategy.py handles them.

    REDIS_URL=redis://127.0.0.1:6379/0 python examples/paper_demo.py
"""

import datetime
import os
import sys
import threading
import time
from pathlib import Path

import redis

import kovrac
from corvex.runner import run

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

    config = {
        "base": {"run_type": "PAPER_TRADING", "frequency": "1d", "start_date": str(day), "now": str(now)},
        "mod": {"mirexa_data": {"redis_url": redis_url}},
    }
    summary = run(config, str(Path(__file__).resolve().parent / "paper_strategy.py"))
    print("run finished: {}".format(summary))
    run_on_bar_events(redis_url, client, day, now)


def _publish_day_end(client, day, now, stop):
    """The outside publisher: waits for the event source's subscription, then announces the minutes."""
    while not stop.is_set() and not dict(client.pubsub_numsub("market_event")).get(b"market_event"):
        time.sleep(0.05)
    messages = ["before_trading {}".format(datetime.datetime.combine(day, datetime.time(9, 0)).isoformat())]
    messages += ["bar {}".format((now + datetime.timedelta(minutes=k)).isoformat()) for k in range(-4, 1)]
    messages.append("after_trading {}".format(datetime.datetime.combine(day, datetime.time(15, 30)).isoformat()))
    for message in messages:
        if stop.is_set():
            return
        client.publish("market_event", message)
        print("publisher: {}".format(message))
        time.sleep(0.2)


def run_on_bar_events(redis_url, client, day, now):
    try:
        from corvex_mod_mirexa_data import paper_events, snapshot_quotes  # noqa: F401
    except ImportError as e:
        print("bar-event run skipped: {}".format(e))
        return
    # The day-start and day-end delays spread the load of many live runs; the demo has one.
    paper_events.PaperEvents.EVENT_DELAY_MAX = 0
    stop = threading.Event()
    publisher = threading.Thread(target=_publish_day_end, args=(client, day, now, stop), daemon=True)
    publisher.start()
    config = {
        "base": {"run_type": "PAPER_TRADING", "frequency": "1m", "start_date": str(day), "now": str(now),
                 "max_events": 7, "deadline_seconds": 60},
        "mod": {"mirexa_data": {"redis_url": redis_url}},
    }
    try:
        summary = run(config, str(Path(__file__).resolve().parent / "bar_strategy.py"))
    finally:
        stop.set()
        publisher.join(5)
    print("bar-event run finished: {}".format(summary))


if __name__ == "__main__":
    main()
