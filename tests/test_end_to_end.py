"""Whole runs: a backtest on a sample bundle against paper trading of the same strategy on a
replay of the bundle's last day, fed in step with the run (corvex.lockstep), on a real
redis-server; and what a paper run survives (a server restart, malformed messages), how it
reports a malformed cache entry, and that it never logs the Redis password.

Every wait is bounded: the feeder gives up after lockstep's timeout, the runs have a deadline.
"""
import datetime
import logging
import threading
import time
from pathlib import Path

import pytest
import redis

from corvex.data.sample_bundle import make_bundle
from corvex.api import strategy_api
from corvex.environment import Environment
from corvex.lockstep import Tap, attach, feed_day, wait_subscribed
from corvex.replay import fill, latest_trading_date
from corvex.runner import StrategyError, load_strategy, run
from redis_process import running

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
MINUTE_STRATEGY = EXAMPLES / "cross_strategy.py"
TICK_STRATEGY = EXAMPLES / "breakout_tick_strategy.py"
STOCK = "000001.XSHE"
FEED_TIMEOUT = 30
ACCOUNTS = {"STOCK": 1000000, "FUTURE": 2000000}


@pytest.fixture(scope="module")
def day():
    return latest_trading_date()


@pytest.fixture(scope="module")
def bundle(tmp_path_factory, day):
    return make_bundle(str(tmp_path_factory.mktemp("bundle")), day, day, [STOCK])


@pytest.fixture(autouse=True)
def no_day_delays(monkeypatch):
    from corvex_mod_mirexa_data.paper_events import PaperEvents

    monkeypatch.setattr(PaperEvents, "EVENT_DELAY_MAX", 0)


def _strategy(path, tap=None, holder=None):
    strategy = load_strategy(str(path))
    strategy.init.__globals__["AMOUNTS"].update({STOCK: 1000})
    if tap is not None:
        init = strategy.init

        def attached(context):
            holder["source"] = attach(Environment.get_instance(), tap)
            init(context)

        strategy.init = attached
    return vars(strategy)


def _decisions(until=None):
    return [(t.datetime, t.order_book_id, t.side, t.quantity) for t in Environment.get_instance().portfolio.trades
            if until is None or t.datetime <= until]


def backtest(bundle, day, frequency, path, until=None):
    config = {"base": {"run_type": "BACKTEST", "frequency": frequency, "start_date": str(day), "end_date": str(day),
                       "data_bundle_path": bundle, "accounts": ACCOUNTS, "progress_bar": False},
              "mod": {"mirexa_data": {}}}
    run(config, _strategy(path))
    return _decisions(until)


def paper(redis_url, day, frequency, path, until=None, before_step=None):
    """A paper run fed in step; returns (decisions, summary, the event source)."""
    tap, holder, failure = Tap(), {}, []

    def feeder():
        try:
            feed_day(redis_url, day, [STOCK], tap, until=until, before_step=before_step, timeout=FEED_TIMEOUT)
        except Exception as e:
            failure.append(e)

    thread = threading.Thread(target=feeder, daemon=True)
    thread.start()
    config = {"base": {"run_type": "PAPER_TRADING", "frequency": frequency, "start_date": str(day),
                       "now": str(datetime.datetime.combine(day, datetime.time(8))), "accounts": ACCOUNTS,
                       "deadline_seconds": 120},
              "mod": {"mirexa_data": {"redis_url": redis_url}}}
    try:
        summary = run(config, _strategy(path, tap, holder))
    finally:
        thread.join(FEED_TIMEOUT + 5)
    assert not thread.is_alive()
    assert not failure, failure
    assert summary["stop_reason"] == "events ended"
    return _decisions(), summary, holder["source"]


def test_paper_minute_run_takes_the_backtests_decisions(redis_url, bundle, day):
    expected = backtest(bundle, day, "1m", MINUTE_STRATEGY)
    decisions, summary, source = paper(redis_url, day, "1m", MINUTE_STRATEGY)
    assert expected and decisions == expected
    assert source.stats["bars_collapsed"] == 0


def test_paper_run_survives_a_redis_restart_mid_day(redis_server, redis_url, bundle, day, caplog):
    """The server goes down at 11:00 and comes back empty; the feeder fills the cache again up
    to where it was, as a live feeder would, and the run finishes with the backtest's decisions."""
    expected = backtest(bundle, day, "1m", MINUTE_STRATEGY)
    restart_at = datetime.datetime.combine(day, datetime.time(11, 0))
    state = {"previous": None, "restarted": False}

    def before_step(step):
        if not state["restarted"] and step.at >= restart_at:
            state["restarted"] = True
            redis_server.stop()
            time.sleep(0.5)  # the run's blocking read fails meanwhile
            redis_server.start()
            fill(redis_url, day, [STOCK], until=state["previous"])
            assert wait_subscribed(redis_server.client(), timeout=FEED_TIMEOUT)
        state["previous"] = step.at

    with caplog.at_level(logging.WARNING):
        decisions, _, source = paper(redis_url, day, "1m", MINUTE_STRATEGY, before_step=before_step)
    assert state["restarted"]
    assert decisions == expected
    assert source.stats["resubscriptions"] >= 1
    assert any("redis error" in r.getMessage() for r in caplog.records)


JUNK_MARKET_EVENTS = [
    "bar", "bar not-a-date", "lunch 2026-01-05T10:00:00", "bar 2026-01-05 10:00:00", b"\xff\xfe bar",
    "bar 1999-01-01T03:00:00", "", "before_trading 2026-13-45T99:00:00",
]


def test_malformed_market_events_are_counted_and_skipped(redis_url, bundle, day):
    expected = backtest(bundle, day, "1m", MINUTE_STRATEGY)
    inject_at = datetime.datetime.combine(day, datetime.time(10, 0))
    client = redis.Redis.from_url(redis_url)
    injected = []

    def before_step(step):
        if step.at == inject_at and not injected:
            injected.append(step.at)
            return {"market_event": sum(client.publish("market_event", junk) for junk in JUNK_MARKET_EVENTS)}
        return None

    try:
        decisions, _, source = paper(redis_url, day, "1m", MINUTE_STRATEGY, before_step=before_step)
    finally:
        client.close()
    assert injected
    assert decisions == expected
    assert source.stats["invalid_dropped"] >= len(JUNK_MARKET_EVENTS)


JUNK_TICKS = [
    b"not json", b"\xff\xfe", b"[1, 2, 3]", b"{}", b'{"date": "x", "time": 93500000, "last": 1.0}',
    b'{"date": 20261311, "time": 93500000, "last": 1.0}', b'{"datetime": "soon", "last": 1.0}',
    b'{"date": 19990102, "time": 30000000, "last": 1.0}',
]


def test_malformed_ticks_are_logged_counted_and_skipped(redis_url, bundle, day, caplog):
    until = datetime.datetime.combine(day, datetime.time(9, 50))
    expected = backtest(bundle, day, "tick", TICK_STRATEGY, until=until)
    inject_at = datetime.datetime.combine(day, datetime.time(9, 40))
    junk = list(JUNK_TICKS)
    client = redis.Redis.from_url(redis_url)

    def before_step(step):
        # One at a time between the real ticks: of the ticks of one instrument that queue up
        # together, only the newest is read.
        if step.at >= inject_at and junk:
            return {"tick_" + STOCK: client.publish("tick_" + STOCK, junk.pop(0))}
        return None

    with caplog.at_level(logging.WARNING):
        try:
            decisions, _, source = paper(redis_url, day, "tick", TICK_STRATEGY, until=until, before_step=before_step)
        finally:
            client.close()
    assert decisions == expected
    assert not junk and source.stats["ticks_malformed"] == len(JUNK_TICKS)
    assert len([r for r in caplog.records if "cannot be read" in r.getMessage()]) == len(JUNK_TICKS)


def test_a_malformed_cache_entry_fails_the_strategy_naming_the_key(redis_url, feeder, day):
    feeder.rpush(STOCK, b'{"datetime": 20260105093100, "close": 1.0}', b"{not json")

    def init(context):
        history_bars_of_strategy()

    def history_bars_of_strategy():
        return strategy_api["history_bars"](STOCK, 5, "1m", "close")

    config = {"base": {"run_type": "PAPER_TRADING", "frequency": "1d", "start_date": str(day),
                       "now": str(datetime.datetime.combine(day, datetime.time(10))), "deadline_seconds": 10},
              "mod": {"mirexa_data": {"redis_url": redis_url}}}
    with pytest.raises(StrategyError) as failure:
        run(config, {"init": init})
    text = str(failure.value)
    assert STOCK in text
    assert "history_bars_of_strategy" in failure.value.strategy_traceback


@pytest.fixture
def password_server():
    server = running(password="e2e-Secret-0451")
    yield server
    server.close()


def test_the_redis_password_never_appears_in_a_runs_log(password_server, day, caplog, capfd):
    """A run on a password-protected server that goes down and up again mid-day, then a run with
    a wrong password: no log line, printed text or error message shows either password."""
    url = password_server.url
    restart_at = datetime.datetime.combine(day, datetime.time(9, 45))
    state = {"previous": None}

    def before_step(step):
        if "restarted" not in state and step.at >= restart_at:
            state["restarted"] = True
            password_server.stop()
            time.sleep(0.5)
            password_server.start()
            fill(url, day, [STOCK], until=state["previous"])
            assert wait_subscribed(password_server.client(), timeout=FEED_TIMEOUT)
        state["previous"] = step.at

    with caplog.at_level(logging.DEBUG):
        paper(url, day, "1m", MINUTE_STRATEGY, until=datetime.datetime.combine(day, datetime.time(10)),
              before_step=before_step)
        wrong = url.replace(password_server.password, "Wrong-Pass-7781")
        config = {"base": {"run_type": "PAPER_TRADING", "frequency": "1d", "start_date": str(day),
                           "now": str(datetime.datetime.combine(day, datetime.time(10))), "deadline_seconds": 10},
                  "mod": {"mirexa_data": {"redis_url": wrong}}}
        with pytest.raises(Exception) as failure:
            run(config, {"init": lambda context: strategy_api["history_bars"](
                STOCK, 5, "1m", "close")})
    assert state.get("restarted")
    assert any("redis error" in r.getMessage() for r in caplog.records)  # the outage was logged
    assert "auth" in str(failure.value).lower() or "password" in str(failure.value).lower()
    out, err = capfd.readouterr()
    texts = [r.getMessage() for r in caplog.records] + [out, err, str(failure.value)]
    texts += [str(r.exc_info[1]) for r in caplog.records if r.exc_info]
    for secret in (password_server.password, "Wrong-Pass-7781"):
        assert not [t for t in texts if secret in t]


def test_a_feed_that_fails_still_ends_the_run(redis_url, day):
    """The feeder gives up (here: a step it cannot write); the run is not left waiting for more."""
    def before_step(step):
        if step.at.time() >= datetime.time(9, 40):
            raise RuntimeError("the feeder broke")

    with pytest.raises(AssertionError, match="the feeder broke"):
        paper(redis_url, day, "1m", MINUTE_STRATEGY, before_step=before_step)
