"""PaperEvents against a real redis-server: messages are published from another client.

Every advance of a generator runs in a helper thread with a join timeout, and the module's
`time` and `random` are replaced, so no test waits for the source's delays or pauses.
"""

import datetime
import threading
import time

import pytest
from corvex.core.events import EVENT
from corvex.environment import Environment
from corvex.interface import AbstractEventSource

from corvex_mod_mirexa_data import paper_events
from corvex_mod_mirexa_data.data_sources.paper_source import PaperSource
from corvex_mod_mirexa_data.live_cache import LiveCache
from corvex_mod_mirexa_data.paper_events import PaperEvents

DAY = datetime.date(2024, 1, 5)  # a Friday
STOCK = "000001.XSHE"
NIGHT_FUTURE = "AU2406"  # trades 21:01-02:30 at night
SATURDAY = DAY + datetime.timedelta(days=1)


def at(hour, minute, day=DAY):
    return datetime.datetime.combine(day, datetime.time(hour, minute))


def msg(word, dt):
    return "{} {}".format(word, dt.isoformat())


class Warnings:
    """The source's logger: keeps what it is warned of."""

    def __init__(self):
        self.lines = []

    def warn(self, text):
        self.lines.append(text)


class Clock:
    """Stands in for the module's `time`: records sleeps; `on_sleep` runs instead of sleeping."""

    def __init__(self):
        self.sleeps = []
        self.on_sleep = None

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        if self.on_sleep is not None:
            self.on_sleep(seconds)


class HalfRandom:
    def random(self):
        return 0.5


def advance(gen, timeout=10.0):
    """next(gen), bounded in time; the error it raised, re-raised here."""
    out = {}

    def run():
        try:
            out["event"] = next(gen)
        except BaseException as e:  # noqa: BLE001 - handed to the test
            out["error"] = e

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(timeout)
    assert not thread.is_alive(), "the generator did not yield within {} s".format(timeout)
    if "error" in out:
        raise out["error"]
    return out["event"]


class Background:
    """One advance running in a thread, for tests that act while the generator waits."""

    def __init__(self, gen):
        self.out = {}
        self.thread = threading.Thread(target=self._run, args=(gen,), daemon=True)
        self.thread.start()

    def _run(self, gen):
        try:
            self.out["event"] = next(gen)
        except BaseException as e:  # noqa: BLE001
            self.out["error"] = e

    def result(self, timeout=10.0):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the generator did not yield within {} s".format(timeout)
        if "error" in self.out:
            raise self.out["error"]
        return self.out["event"]


def publish_until_received(waiting, publish, timeout=10.0):
    """Publishes until the waiting advance returns: a resubscription may still be on its way."""
    deadline = time.monotonic() + timeout
    while waiting.thread.is_alive():
        assert time.monotonic() < deadline, "the generator did not yield within {} s".format(timeout)
        publish()
        waiting.thread.join(0.05)
    return waiting.result()


def until(condition, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.005)


def paper_environment(redis_url, frequency):
    """A fresh paper-trading environment over the live cache at `redis_url`, with STOCK subscribed."""
    Environment.reset()
    environment = Environment({"base": {"run_type": "PAPER_TRADING", "start_date": "2024-01-05",
                                        "frequency": frequency}})
    environment.set_data_source(PaperSource(LiveCache(redis_url), {}))
    environment.update_universe([STOCK])
    return environment


@pytest.fixture
def env(redis_url):
    yield paper_environment(redis_url, "1m")
    Environment.reset()


@pytest.fixture
def clock(monkeypatch):
    fake = Clock()
    monkeypatch.setattr(paper_events, "time", fake)
    monkeypatch.setattr(paper_events, "random", HalfRandom())
    return fake


@pytest.fixture
def source(env, redis_url, clock):
    return PaperEvents(redis_url, Warnings())


def subscribed(feeder, count=1):
    return lambda: dict(feeder.pubsub_numsub("market_event")).get(b"market_event", 0) >= count


def publish_batch(feeder, *messages):
    """All messages in one transaction, so that they reach the subscriber together."""
    pipe = feeder.pipeline(transaction=True)
    for m in messages:
        pipe.publish("market_event", m)
    pipe.execute()


def run_batch(source, feeder, gens, messages, count):
    """Starts the generator, publishes `messages` as one batch while it waits, and returns `count` events."""
    gen = source.events(None, None, "1m")
    gens.append(gen)
    first = Background(gen)
    until(subscribed(feeder), what="the subscription")
    publish_batch(feeder, *messages)
    events = [first.result()] if count else []
    events += [advance(gen) for _ in range(count - 1)]
    return gen, events


def described(events):
    return [(e.event_type, e.calendar_dt) for e in events]


class TestConstruction:
    def test_class_and_instance_attributes(self, source, env):
        assert isinstance(source, AbstractEventSource)
        assert PaperEvents.EVENTS == {"bar", "before_trading", "after_trading", "open_auction"}
        assert PaperEvents.EVENT_DELAY_MAX == 600
        # exactly the state the constructor sets; `stats` appears on first use
        assert list(vars(source)) == ["_redis", "_logger", "_trading_period", "_need_night_trading", "_env",
                                      "_is_first_before_trading_bar"]
        assert source.stats["messages_read"] == 0 and "stats" in vars(source)
        source.stats = {"messages_read": 5}
        assert source.stats == {"messages_read": 5}
        assert source._env is env and source._trading_period is None and source._need_night_trading is False
        assert source._is_first_before_trading_bar is True
        assert source._redis.get_connection_kwargs()["retry"].get_retries() == 0

    def test_a_replaced_client_factory_gets_the_url_alone(self, env, redis_url, monkeypatch):
        seen = []
        monkeypatch.setattr(paper_events.redis, "from_url", lambda url: seen.append(url) or "client")
        assert PaperEvents(redis_url, Warnings())._redis == "client"
        assert seen == [redis_url]

    def test_an_empty_drain_goes_straight_back_to_the_wait(self, env, monkeypatch, clock):
        class PubSub:
            def __init__(self, replies):
                self.replies, self.calls = replies, []

            def subscribe(self, *channels):
                self.calls.append(("subscribe",) + channels)

            def get_message(self, **kwargs):
                self.calls.append(kwargs)
                return self.replies.pop(0) if self.replies else None

        drain, wait = {"ignore_subscribe_messages": True}, {"ignore_subscribe_messages": True, "timeout": 60}
        pubsub = PubSub([None, None, None, {"type": "message", "channel": b"market_event", "data": B1.encode()}])
        monkeypatch.setattr(paper_events.redis, "from_url", lambda url: type("Client", (), {"pubsub": lambda s: pubsub})())
        event = advance(PaperEvents("redis://fake", Warnings()).events(None, None, "1m"))
        assert described([event]) == [(EVENT.BAR, at(9, 31))]
        assert pubsub.calls == [("subscribe", "market_event"), drain, wait, drain, wait, drain]

    def test_universe_change_recomputes_the_trading_period(self, source, env):
        env.update_universe([STOCK, NIGHT_FUTURE])
        assert source._need_night_trading is True
        assert datetime.time(21, 1) in [r.start for r in source._trading_period]
        source._gen_trading_period("any", "event")
        env.update_universe([STOCK])
        assert source._need_night_trading is False

    def test_state_round_trip(self, source, redis_url, env):
        state = source.get_state()
        assert isinstance(state, bytes)
        import json
        assert json.loads(state.decode("utf-8")) == {"_need_night_trading": False}
        other = PaperEvents(redis_url, Warnings())
        assert other.set_state(b'{"_need_night_trading": true}') is None
        assert other._need_night_trading is True
        assert json.loads(other.get_state()) == {"_need_night_trading": True}
        other.set_state(state)
        assert other._need_night_trading is False

    @pytest.mark.parametrize("state, error", [(b"not json", ValueError), (b"{}", KeyError),
                                              (b"\xff", UnicodeDecodeError)])
    def test_bad_state_raises(self, source, state, error):
        with pytest.raises(error):
            source.set_state(state)


B1, B2, B3 = (msg("bar", at(9, m)) for m in (31, 32, 33))
BT = msg("before_trading", at(9, 0))
AT = msg("after_trading", at(15, 30))


class TestFiltering:
    @pytest.mark.parametrize("batch, kept", [
        ([], []),
        ([B1], [B1]),
        ([B1, B2, B3], [B3]),
        ([B1, BT, B2], [B1, BT, B2]),
        ([B1, B2, AT], [B2, AT]),
        # invalid messages go first, so the bars around them form one run
        ([B1, "bar 2024-01-05 09:32:00", B3], [B3]),
        ([B1, "tick " + at(9, 32).isoformat(), BT], [B1, BT]),
        (["bar not-a-date", "bar 2024-01-06T09:31:00", BT], [BT]),  # unparsable; a Saturday
        ([b"bar 2024-01-05T09:31:00", BT], [BT]),
    ])
    def test_filter_bars(self, env, batch, kept):
        assert PaperEvents._filter_bars(batch) == kept

    @pytest.mark.parametrize("text, valid", [
        (B1, True), (BT, True), ("open_auction 2024-01-05T09:25:00", True), ("bar\t20240105093100", True),
        ("bar", False), ("bar 2024-01-05 09:31", False), ("tick " + at(9, 31).isoformat(), False),
        ("bar 2024-02-30T09:31:00", False), ("bar 2024-01-06T09:31:00", False), ("bar ???", False),
    ])
    def test_is_valid_event(self, env, text, valid):
        assert PaperEvents._is_valid_event(text) is valid

    def test_the_check_is_the_one_the_class_holds_now(self, monkeypatch):
        # no environment needed: the replaced check alone decides
        monkeypatch.setattr(PaperEvents, "_is_valid_event", staticmethod(lambda e: not e.startswith("x")))
        assert PaperEvents._filter_bars(["bar 1", "bar 2", "x 3", "before_trading 4", "bar 5"]) == [
            "bar 2", "before_trading 4", "bar 5"]

    def test_a_subclass_check_is_not_used(self, env):
        class Lenient(PaperEvents):
            @staticmethod
            def _is_valid_event(e):
                return True

        assert Lenient._filter_bars(["junk", B1]) == [B1]

    def test_other_errors_of_the_trading_time_lookup_propagate(self, env, monkeypatch):
        def broken(dt):
            raise ValueError("calendar unavailable")

        monkeypatch.setattr(env.data_proxy, "get_trading_dt", broken)
        with pytest.raises(ValueError, match="calendar unavailable"):
            PaperEvents._is_valid_event(B1)

    def test_fast_and_general_parsing_agree(self, env, monkeypatch):
        tokens = ["2024-01-05T09:31:00", "2024-01-05T09:31", "2024-01-05T09:31:00.25", "20240105093100",
                  "2024-01-05T09:31:00+08:00"]
        from dateutil.parser import parse
        seen = []
        monkeypatch.setattr(env.data_proxy, "get_trading_dt", lambda dt: seen.append(dt) or dt)
        for token in tokens:
            PaperEvents._is_valid_event("bar " + token)
        assert seen == [parse(t) for t in tokens]


class TestGenerator:
    def test_wrong_frequency_on_first_advance(self, source, env):
        source._trading_period = "stale"
        gen = source.events(None, None, "tick")
        assert source._trading_period == "stale"  # nothing runs before the first advance
        with pytest.raises(RuntimeError, match="^paper event source support 1m only$"):
            advance(gen)
        assert source._trading_period != "stale"
        with pytest.raises(StopIteration):
            next(gen)

    def test_a_batch_collapses_bar_runs_and_drops_invalid_messages(self, source, feeder, gens):
        batch = [B1, B2, "bar 2024-01-05 09:33:00", "junk", BT, B3, b"\xff\xfe bar".decode("latin-1"), AT]
        gen, events = run_batch(source, feeder, gens, batch, 4)
        assert described(events) == [(EVENT.BAR, at(9, 32)), (EVENT.BEFORE_TRADING, at(9, 0)),
                                     (EVENT.BAR, at(9, 33)), (EVENT.AFTER_TRADING, at(15, 30))]
        assert events[0].trading_dt == at(9, 32)
        stats = source.stats
        assert stats["messages_read"] == 8 and stats["invalid_dropped"] == 3 and stats["bars_collapsed"] == 1
        assert "stats" not in source.get_state().decode()

    def test_later_batches_keep_flowing(self, source, feeder, gens):
        gen, events = run_batch(source, feeder, gens, [B1], 1)
        pending = Background(gen)
        feeder.publish("market_event", B2)
        assert described([pending.result()]) == [(EVENT.BAR, at(9, 32))]

    @pytest.mark.parametrize("universe, expected", [
        ([STOCK], [(EVENT.BAR, at(9, 31))]),
        ([STOCK, NIGHT_FUTURE], [(EVENT.BEFORE_TRADING, at(20, 59)), (EVENT.BAR, at(21, 1)),
                                 (EVENT.AFTER_TRADING, at(3, 59, SATURDAY)), (EVENT.BAR, at(9, 31))]),
    ])
    def test_night_hours(self, source, feeder, gens, env, universe, expected):
        env.update_universe(universe)
        night = [msg("before_trading", at(20, 59)), msg("bar", at(21, 1)), msg("after_trading", at(3, 59, SATURDAY)),
                 B1]
        gen, events = run_batch(source, feeder, gens, night, len(expected))
        assert described(events) == expected
        assert source.stats["night_skipped"] == (3 if universe == [STOCK] else 0)
        if len(expected) > 1:
            assert events[1].trading_dt == at(21, 1, datetime.date(2024, 1, 8))  # the next trading date

    def test_hours_19_and_4_are_day_hours(self, source, feeder, gens):
        gen, events = run_batch(source, feeder, gens, [msg("after_trading", at(19, 59)), BT], 2)
        assert [e.event_type for e in events] == [EVENT.AFTER_TRADING, EVENT.BEFORE_TRADING]

    def test_bars_outside_the_trading_period_are_skipped(self, source, feeder, gens):
        lunch = msg("bar", at(12, 0))
        gen, events = run_batch(source, feeder, gens, [lunch, BT, msg("bar", at(13, 1))], 2)
        assert described(events) == [(EVENT.BEFORE_TRADING, at(9, 0)), (EVENT.BAR, at(13, 1))]
        assert source.stats["off_period_skipped"] == 1

    def test_day_start_and_end_delays(self, source, feeder, gens, clock):
        batch = [BT, msg("open_auction", at(9, 25)), BT, AT, BT]
        gen, events = run_batch(source, feeder, gens, batch, 5)
        assert [e.event_type for e in events] == [EVENT.BEFORE_TRADING, EVENT.OPEN_AUCTION, EVENT.BEFORE_TRADING,
                                                  EVENT.AFTER_TRADING, EVENT.BEFORE_TRADING]
        # 0.5 * 600 // 60 before the first before-trading of each day; 0.5 * 600 after trading
        assert clock.sleeps == [5.0, 300.0, 5.0]
        assert source._is_first_before_trading_bar is False

    def test_delay_bound_is_read_through_the_instance(self, source, feeder, gens, clock):
        source.EVENT_DELAY_MAX = 6000
        run_batch(source, feeder, gens, [BT], 1)
        assert clock.sleeps == [50.0]

    def test_after_trading_logs_the_counters(self, source, feeder, gens, caplog):
        with caplog.at_level("DEBUG", logger="corvex.system"):
            run_batch(source, feeder, gens, [B1, B2, AT], 2)
        lines = [r.getMessage() for r in caplog.records]
        assert any(line.startswith("Event Source stats: ") and "'bars_collapsed': 1" in line for line in lines)
        assert "Event Source: " + AT in lines
        assert any(line.startswith("redis msg {") for line in lines)

    def test_a_debug_recorder_on_the_logger_hears_every_message(self, source, feeder, gens, monkeypatch):
        from corvex.utils.logger import system_log
        heard = []
        level = system_log.level
        system_log.setLevel("WARNING")  # the logger itself would drop debug lines
        monkeypatch.setattr(system_log, "debug", lambda text, *a, **k: heard.append(text))
        try:
            assert not system_log.isEnabledFor(10)
            run_batch(source, feeder, gens, [B1], 1)
        finally:
            system_log.setLevel(level)
        assert any(line.startswith("redis msg {") and "market_event" in line for line in heard)

    def test_unparsable_time_is_dropped_and_the_batch_goes_on(self, source, feeder, gens):
        gen, events = run_batch(source, feeder, gens, ["bar 2024-99-99T99:99", "before_trading yesterday?", B1], 1)
        assert described(events) == [(EVENT.BAR, at(9, 31))]
        assert source.stats["invalid_dropped"] == 2

    def test_close_ends_the_generator(self, source, feeder, gens):
        gen, _ = run_batch(source, feeder, gens, [B1], 1)
        gen.close()
        with pytest.raises(StopIteration):
            next(gen)
        until(lambda: not subscribed(feeder)(), what="the subscription to end")


class TestRedisFailures:
    def test_restart_of_the_server_while_waiting(self, source, feeder, gens, clock, redis_server):
        gen = source.events(None, None, "1m")
        gens.append(gen)
        waiting = Background(gen)
        until(subscribed(feeder), what="the subscription")

        def restart(seconds):
            if not redis_server.running:
                redis_server.start()

        clock.on_sleep = restart
        redis_server.stop()
        feeder = redis_server.client()
        until(lambda: redis_server.running and source._logger.lines, what="the error")
        event = publish_until_received(waiting, lambda: feeder.publish("market_event", B1))
        assert described([event]) == [(EVENT.BAR, at(9, 31))]
        assert clock.sleeps and set(clock.sleeps) == {3.0}
        assert source._logger.lines and all(line.startswith("redis error: ") for line in source._logger.lines)
        assert source.stats["resubscriptions"] == len(source._logger.lines)

    def test_client_kill_of_the_subscription(self, source, feeder, gens, clock):
        gen = source.events(None, None, "1m")
        gens.append(gen)
        waiting = Background(gen)
        until(subscribed(feeder), what="the subscription")
        killed = [c["id"] for c in feeder.client_list(_type="pubsub")]
        for client_id in killed:  # ours, and any an earlier test left closing
            feeder.client_kill_filter(_id=client_id)
        until(lambda: source._logger.lines, what="the error")
        event = publish_until_received(waiting, lambda: feeder.publish("market_event", B2))
        assert described([event]) == [(EVENT.BAR, at(9, 32))]
        assert clock.sleeps == [3.0]
        assert len(source._logger.lines) == 1 and source._logger.lines[0].startswith("redis error: ")
        assert source.stats["resubscriptions"] == 1

    def test_messages_drained_before_an_error_survive_it(self, source, feeder, gens, clock, monkeypatch):
        """A connection lost in the middle of a drain: what was read is dispatched after resubscribing."""
        import redis

        real_pubsub = source._redis.pubsub
        state = {"reads": 0, "failed": False}

        def pubsub():
            ps = real_pubsub()
            real_get = ps.get_message

            def get_message(**kwargs):
                message = real_get(**kwargs)
                if message is not None and not state["failed"] and "timeout" not in kwargs:
                    state["reads"] += 1
                    if state["reads"] == 2:  # the second message of the drain is lost with the connection
                        state["failed"] = True
                        ps.connection.disconnect()
                        raise redis.ConnectionError("connection lost mid-drain")
                return message

            ps.get_message = get_message
            return ps

        monkeypatch.setattr(source._redis, "pubsub", pubsub)
        gen = source.events(None, None, "1m")
        gens.append(gen)
        first = Background(gen)
        until(subscribed(feeder), what="the subscription")
        publish_batch(feeder, BT, B1, B2, B3)
        events = [first.result(), advance(gen)]
        assert state["failed"]
        # BT came with the wait and B1 with the drain; both are dispatched after the new subscription
        assert described(events) == [(EVENT.BEFORE_TRADING, at(9, 0)), (EVENT.BAR, at(9, 31))]
        assert source._logger.lines == ["redis error: connection lost mid-drain"]
