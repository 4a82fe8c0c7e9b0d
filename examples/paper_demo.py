"""Demo: a paper-trading run of the plug-in against a local redis-server.

The engine stand-in's replay feeder (corvex.replay, also the command corvex-replay) fills the
live cache with the last trading day up to 14:30 (the demo's clock), as the live feeder would
have by then; the engine stand-in then loads the plug-in through its package entry, whose
start-up installs the paper-trading data source over that cache, and runs
examples/paper_strategy.py.

A second, minute-frequency run then follows bar events: a publisher thread announces the day's
last minutes on the channel "market_event" (before trading, five bars, after trading), the
plug-in's event source turns them into engine events, and examples/bar_strategy.py handles them.

    REDIS_URL=redis://127.0.0.1:6379/0 python examples/paper_demo.py
"""

import datetime
import os
import threading
import time
from pathlib import Path

import redis

from corvex.replay import fill, latest_trading_date
from corvex.runner import run
from corvex_mod_mirexa_data.live_cache import LiveCache

CLOCK = datetime.time(14, 30)


def main():
    redis_url = os.environ.get("REDIS_URL", "redis://127.0.0.1:6379/0")
    day = latest_trading_date()
    now = datetime.datetime.combine(day, CLOCK)
    # A88 is cached under its dominant contract of the day, where the data source looks for it.
    summary = fill(redis_url, day, ["000001.XSHE", "A88"], until=CLOCK)
    print("feeder: {}".format(summary))

    # What the plug-in's reader of the live cache now sees: the last bar the feeder wrote.
    cache = LiveCache(redis_url=redis_url)
    for order_book_id in summary.order_book_ids:
        bar = cache.get_current_bar(order_book_id=order_book_id)
        print("live cache: current bar of {} at {}, close {:.2f}".format(order_book_id, bar["datetime"], bar["close"]))

    config = {
        "base": {"run_type": "PAPER_TRADING", "frequency": "1d", "start_date": str(day), "now": str(now)},
        "mod": {"mirexa_data": {"redis_url": redis_url}},
    }
    summary = run(config, str(Path(__file__).resolve().parent / "paper_strategy.py"))
    print("run finished: {}".format(summary))
    run_on_bar_events(redis_url, redis.Redis.from_url(redis_url), day, now)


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
