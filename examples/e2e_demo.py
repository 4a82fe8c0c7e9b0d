"""Demo: day one with the plug-in. Make a bundle, backtest a strategy, paper-trade the same
strategy on a replay of the bundle's last day, and show that both runs took the same decisions.

1. A sample bundle of the last DAYS trading days (two stocks and the dominant index future) is
   written from the data-service client (`corvex bundle make` does the same).
2. examples/cross_strategy.py runs as a minute backtest over those days, on the bundle.
3. The same strategy paper-trades the last day: the replay feeder (corvex.replay) writes that day
   into the local redis-server and announces it on "market_event"; the plug-in's event source
   turns the announcements into events, and its paper-trading source answers the strategy's
   history_bars from the live cache. The feeder runs at full speed but in step with the run
   (corvex.lockstep): it writes the next minute only once the run has handled the last one, so
   no bar is skipped as stale and no query sees a later minute than a backtest would.
4. The decisions (time, instrument, side, amount) of both runs on that day, side by side.
5. The same for examples/breakout_tick_strategy.py at tick frequency over the first trading hour
   of the day (ticks arrive one by one; the whole day would take minutes to feed in step).

    REDIS_URL=redis://127.0.0.1:6379/0 python examples/e2e_demo.py [WORKDIR]
"""
import datetime
import os
import sys
import tempfile
import threading
from pathlib import Path

from corvex.data.sample_bundle import make_bundle
from corvex.environment import Environment
from corvex.lockstep import Tap, attach, feed_day
from corvex.replay import latest_trading_date, redacted_url, resolve_order_book_id
from corvex.runner import load_strategy, run

HERE = Path(__file__).resolve().parent
DAYS = 3
STOCKS = {"000001.XSHE": 1000, "600000.XSHG": 1000}
FUTURE = "IF88"  # traded as its dominant contract of the last day
TICK_FEED_UNTIL = datetime.time(10, 30)  # the tick strategy trades until 10:25


def _strategy(path, amounts, tap=None):
    """The strategy file's functions, with its AMOUNTS set; with `tap`, init first attaches the feeder."""
    strategy = load_strategy(str(path))
    strategy.init.__globals__["AMOUNTS"].update(amounts)
    if tap is not None:
        init = strategy.init

        def attached_init(context):
            attach(Environment.get_instance(), tap)
            init(context)

        strategy.init = attached_init
    return vars(strategy)


def _decisions(day=None):
    trades = Environment.get_instance().portfolio.trades
    return [(t.datetime, t.order_book_id, str(getattr(t.side, "name", t.side)), t.quantity) for t in trades
            if day is None or t.datetime.date() == day]


def backtest(bundle, start, end, frequency, path, amounts, chart):
    config = {"base": {"run_type": "BACKTEST", "frequency": frequency, "start_date": str(start), "end_date": str(end),
                       "data_bundle_path": str(bundle), "accounts": {"STOCK": 1000000, "FUTURE": 2000000},
                       "chart_path": str(chart), "log_level": "WARNING"},
              "mod": {"mirexa_data": {}}}
    summary = run(config, _strategy(path, amounts))
    return summary, _decisions(end)


def paper(redis_url, day, frequency, path, amounts, chart, until=None):
    tap = Tap()
    failure = []

    def feeder():
        try:
            feed_day(redis_url, day, list(amounts), tap, until=until)
        except Exception as e:  # reported after the run
            failure.append(e)

    thread = threading.Thread(target=feeder, name="feeder", daemon=True)
    thread.start()
    config = {"base": {"run_type": "PAPER_TRADING", "frequency": frequency, "start_date": str(day),
                       "now": str(datetime.datetime.combine(day, datetime.time(8, 0))),
                       "accounts": {"STOCK": 1000000, "FUTURE": 2000000}, "chart_path": str(chart),
                       "log_level": "WARNING", "deadline_seconds": 300},
              "mod": {"mirexa_data": {"redis_url": redis_url}}}
    summary = run(config, _strategy(path, amounts, tap))
    thread.join(30)
    if failure:
        raise RuntimeError("the feeder failed: {}".format(failure[0]))
    return summary, _decisions()


def side_by_side(title, backtest_decisions, paper_decisions):
    """Prints the two runs' decisions as a table; returns whether they are the same."""
    print("\n{}".format(title))
    header = "{:<19} {:<12} {:<5} {:>6} | {:<19} {:<12} {:<5} {:>6}".format(
        "backtest time", "instrument", "side", "amount", "paper time", "instrument", "side", "amount")
    print(header)
    print("-" * len(header))
    empty = ("", "", "", "")
    for k in range(max(len(backtest_decisions), len(paper_decisions))):
        left = backtest_decisions[k] if k < len(backtest_decisions) else None
        right = paper_decisions[k] if k < len(paper_decisions) else None
        cells = []
        for d in (left, right):
            d = empty if d is None else (d[0].strftime("%Y-%m-%d %H:%M:%S"), d[1], d[2], "{:g}".format(d[3]))
            cells.append("{:<19} {:<12} {:<5} {:>6}".format(*d))
        print("{} | {}{}".format(cells[0], cells[1], "" if left == right else "   <- differs"))
    same = backtest_decisions == paper_decisions
    print("same decisions: {} ({} in the backtest, {} in paper trading)".format(
        "yes" if same else "NO", len(backtest_decisions), len(paper_decisions)))
    return same


def main(argv):
    redis_url = os.environ.get("REDIS_URL", "redis://127.0.0.1:6379/0")
    workdir = Path(argv[1] if len(argv) > 1 else tempfile.mkdtemp(prefix="corvex-demo-"))
    import kovrac
    from corvex_mod_mirexa_data.paper_events import PaperEvents

    # The random delays at the start and end of a day spread many live runs; the demo has one.
    PaperEvents.EVENT_DELAY_MAX = 0
    last = latest_trading_date()
    days = kovrac.get_trading_dates(last - datetime.timedelta(days=30), last)[-DAYS:]
    future = resolve_order_book_id(FUTURE, last)
    amounts = dict(STOCKS, **{future: 1})
    bundle = workdir / "bundle"
    print("1. sample bundle of {} to {} ({}) in {}".format(days[0], days[-1], ", ".join(amounts), bundle), flush=True)
    make_bundle(str(bundle), days[0], days[-1], list(amounts))

    print("\n2. minute backtest of {} over {} to {}".format("cross_strategy.py", days[0], days[-1]), flush=True)
    _, bt = backtest(bundle, days[0], days[-1], "1m", HERE / "cross_strategy.py", amounts,
                     workdir / "minute_backtest.png")
    print("\n3. minute paper trading on {}, replayed into {} at full speed, each minute once the run handled the last"
          .format(last, redacted_url(redis_url)), flush=True)
    _, pt = paper(redis_url, last, "1m", HERE / "cross_strategy.py", amounts, workdir / "minute_paper.png")
    same = side_by_side("4. minute decisions on {}".format(last), bt, pt)
    print("charts: {} (backtest), {} (paper trading)".format(workdir / "minute_backtest.png",
                                                             workdir / "minute_paper.png"))
    print("note: fills are priced differently (a backtest at the bar's close, paper trading at the snapshot), so the\n"
          "      strategy orders fixed amounts and decides on minute closes only, which both runs read alike.")

    tick_amounts = {"000001.XSHE": 1000, future: 1}
    print("\n5. tick backtest of breakout_tick_strategy.py on {}".format(last), flush=True)
    _, bt = backtest(bundle, last, last, "tick", HERE / "breakout_tick_strategy.py", tick_amounts,
                     workdir / "tick_backtest.png")
    print("\n   tick paper trading on {} up to {}".format(last, TICK_FEED_UNTIL), flush=True)
    _, pt = paper(redis_url, last, "tick", HERE / "breakout_tick_strategy.py", tick_amounts,
                  workdir / "tick_paper.png", until=datetime.datetime.combine(last, TICK_FEED_UNTIL))
    same = side_by_side("   tick decisions on {}".format(last), bt, pt) and same
    print("charts: {} (backtest), {} (paper trading)".format(workdir / "tick_backtest.png", workdir / "tick_paper.png"))
    print("note: paper trading delivers no tick outside an instrument's trading hours nor stock ticks from 14:57 to\n"
          "      15:00, while a backtest plays every tick of the bundle; the strategy counts only ticks of its SESSIONS.")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
