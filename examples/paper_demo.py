"""Demo: a paper-trading run of the plug-in against a local redis-server.

The engine stand-in's replay feeder (corvex.replay, also the command corvex-replay) fills the
live cache with the last trading day up to 14:30 (the demo's clock), as the live feeder would
have by then; the engine stand-in then loads the plug-in through its package entry, whose
start-up installs the paper-trading data source over that cache, and runs
examples/paper_strategy.py.

    REDIS_URL=redis://127.0.0.1:6379/0 python examples/paper_demo.py
"""

import datetime
import os
from pathlib import Path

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
