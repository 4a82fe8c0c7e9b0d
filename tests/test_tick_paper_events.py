"""TickPaperEvents against a real redis-server: market events and ticks published from another client.

Every advance of a generator is bounded in time (a helper thread with a join timeout), and the
module's `time` is replaced, so no test waits for the 3-second pause after a Redis error.
"""

import datetime
import json

import pytest
from corvex.core.events import EVENT
from corvex.environment import Environment

from corvex_mod_mirexa_data import tick_paper_events
from corvex_mod_mirexa_data.paper_events import PaperEvents
from corvex_mod_mirexa_data.tick_paper_events import (TickPaperEvents, convert_int_to_datetime_with_ms,
                                                      get_tick_trading_period)
from test_paper_events import (Background, Clock, Warnings, advance, at, msg, paper_environment,
                               publish_until_received, until)

DAY = datetime.date(2024, 1, 5)  # a Friday
SATURDAY = DAY + datetime.timedelta(days=1)
STOCK, STOCK2, SH_STOCK = "000001.XSHE", "000002.XSHE", "600000.XSHG"
FUTURE, NIGHT_FUTURE, EVENING_FUTURE = "IF2401", "AU2406", "A2405"


def tick(dt, **fields):
    ms = dt.microsecond // 1000
    payload = {"date": int(dt.strftime("%Y%m%d")), "time": int(dt.strftime("%H%M%S")) * 1000 + ms, "last": 10.0}
    payload.update(fields)
    return json.dumps(payload)


def ts(hour, minute, second=0, day=DAY):
    return datetime.datetime.combine(day, datetime.time(hour, minute, second))


@pytest.fixture
def env(redis_url):
    yield paper_environment(redis_url, "tick")
    Environment.reset()


@pytest.fixture
def clock(monkeypatch):
    fake = Clock()
    monkeypatch.setattr(tick_paper_events, "time", fake)
    return fake


@pytest.fixture
def source(env, redis_url, clock):
    return TickPaperEvents(redis_url, Warnings())


def subscribers(feeder, channel):
    return dict(feeder.pubsub_numsub(channel)).get(channel.encode(), 0)


def ticking(feeder, *ids):
    return lambda: all(subscribers(feeder, "tick_" + i) >= 1 for i in ids) and subscribers(feeder, "market_event") >= 1


def publish(feeder, *items):
    """(channel, payload) pairs in one transaction, so that they reach the subscribers together."""
    pipe = feeder.pipeline(transaction=True)
    for channel, payload in items:
        pipe.publish(channel, payload)
    pipe.execute()


def start(source, feeder, gens, *ids):
    gen = source.events(None, None, "tick")
    gens.append(gen)
    pending = Background(gen)
    until(ticking(feeder, *ids), what="the subscriptions")
    return gen, pending


def ticks_of(events):
    return [(e.tick.order_book_id, e.calendar_dt) for e in events]


class TestFunctions:
    @pytest.mark.parametrize("hours, expected", [
        ("21:00-02:30", [((21, 0), (23, 59)), ((0, 0), (2, 30))]),
        ("09:31-11:30,13:01-15:00", [((9, 31), (11, 30)), ((13, 1), (15, 0))]),
        ("21:01-23:00,09:01-10:15", [((21, 1), (23, 0)), ((9, 1), (10, 15))]),
    ])
    def test_trading_hours_ranges(self, monkeypatch, hours, expected):
        get_tick_trading_period.cache_clear()
        asked = []
        monkeypatch.setattr(tick_paper_events.kovrac, "get_trading_hours",
                            lambda order_book_id, frequency: asked.append((order_book_id, frequency)) or hours)
        periods = get_tick_trading_period("X")
        assert [((r.start.hour, r.start.minute), (r.end.hour, r.end.minute)) for r in periods] == expected
        assert all(isinstance(r, tick_paper_events.TimeRange) for r in periods)
        assert get_tick_trading_period("X") is periods and asked == [("X", "tick")]
        assert get_tick_trading_period.cache_info().maxsize == 128
        get_tick_trading_period.cache_clear()

    def test_failed_lookups_are_not_cached(self, monkeypatch):
        get_tick_trading_period.cache_clear()
        answers = iter([ConnectionError("service down"), "09:31-11:30"])

        def hours(order_book_id, frequency):
            answer = next(answers)
            if isinstance(answer, Exception):
                raise answer
            return answer

        monkeypatch.setattr(tick_paper_events.kovrac, "get_trading_hours", hours)
        with pytest.raises(ConnectionError):
            get_tick_trading_period("Y")
        assert len(get_tick_trading_period("Y")) == 1
        monkeypatch.setattr(tick_paper_events.kovrac, "get_trading_hours", lambda o, frequency: "9h-10h")
        with pytest.raises(ValueError, match="9h-10h"):
            get_tick_trading_period("Z")
        get_tick_trading_period.cache_clear()

    def test_time_conversions(self):
        assert convert_int_to_datetime_with_ms(20240105093000500) == datetime.datetime(2024, 1, 5, 9, 30, 0, 500000)
        assert convert_int_to_datetime_with_ms("20240105235959999") == datetime.datetime(2024, 1, 5, 23, 59, 59,
                                                                                          999000)
        assert TickPaperEvents._convert_tick_datetime(20240105, 93000500) == datetime.datetime(2024, 1, 5, 9, 30, 0,
                                                                                               500000)
        with pytest.raises(ValueError):
            TickPaperEvents._convert_tick_datetime(20241305, 93000500)
        # any integer type does (numpy's from a frame, say); a float does not
        import numpy as np
        assert TickPaperEvents._convert_tick_datetime(np.int64(20240105), np.int32(93000500)) == datetime.datetime(
            2024, 1, 5, 9, 30, 0, 500000)
        with pytest.raises(TypeError):
            TickPaperEvents._convert_tick_datetime(20240105.0, 93000500)

    def test_filter_ticks_keeps_the_last_of_each_channel(self):
        assert list(TickPaperEvents._filter_ticks({"tick_b": ["1", "2", "3"], "tick_a": ["4"]}).items()) == [
            ("tick_b", "3"), ("tick_a", "4")]


class TestConstruction:
    def test_one_client_for_both_channels(self, source, redis_url, caplog):
        assert isinstance(source, PaperEvents)
        assert source._tick_redis is source._redis and source._bar_redis is source._redis
        assert list(vars(source)) == ["_redis", "_logger", "_trading_period", "_need_night_trading", "_env",
                                      "_is_first_before_trading_bar", "_tick_redis", "_bar_redis"]
        assert TickPaperEvents.EVENT_DELAY_MAX == 600
        with caplog.at_level("DEBUG", logger="corvex.system"):
            TickPaperEvents(redis_url, Warnings())
        assert "You are using tick paper event source" in [r.getMessage() for r in caplog.records]

    def test_wrong_frequency_on_first_advance(self, source):
        gen = source.events(None, None, "1m")
        with pytest.raises(RuntimeError, match="^Tick event source support tick only$"):
            advance(gen)


class TestTicks:
    def test_newest_tick_per_instrument_per_cycle(self, source, feeder, gens, env):
        env.update_universe([STOCK, STOCK2])
        gen, first = start(source, feeder, gens, STOCK, STOCK2)
        publish(feeder, ("tick_" + STOCK, tick(ts(10, 0, 1), last=1.0)), ("tick_" + STOCK2, tick(ts(10, 0, 2))),
                ("tick_" + STOCK, tick(ts(10, 0, 3), last=3.0, ask=[3.1], ask_vol=[100])),
                ("tick_" + STOCK, tick(ts(10, 0, 4), last=4.0, ask=[4.1], asks=[4.2])))
        events = [first.result(), advance(gen)]
        assert [e.event_type for e in events] == [EVENT.TICK, EVENT.TICK]
        assert ticks_of(events) == [(STOCK, ts(10, 0, 4)), (STOCK2, ts(10, 0, 2))]
        newest = events[0].tick
        assert newest.last == 4.0 and newest.datetime == ts(10, 0, 4)
        assert newest.asks == [4.2] and newest.bids == [] and newest.ask_vols == [] and newest.bid_vols == []
        assert events[0].trading_dt == ts(10, 0, 4)
        assert source.stats["ticks_read"] == 4 and source.stats["ticks_superseded"] == 2
        assert source.stats["ticks_delivered"] == 2

    @pytest.mark.parametrize("order_book_id, clock_time, passes", [
        (STOCK, (14, 56, 59), True), (STOCK, (14, 57, 0), False), (SH_STOCK, (14, 59, 59), False),
        (SH_STOCK, (15, 0, 0), False), (STOCK, (15, 0, 1), True), (FUTURE, (14, 58, 0), True),
    ])
    def test_closing_cut(self, source, feeder, gens, env, order_book_id, clock_time, passes):
        env.update_universe([order_book_id, STOCK2])
        gen, first = start(source, feeder, gens, order_book_id, STOCK2)
        publish(feeder, ("tick_" + order_book_id, tick(ts(*clock_time))), ("tick_" + STOCK2, tick(ts(14, 50))))
        events = [first.result()] + ([advance(gen)] if passes else [])
        expected = ([(order_book_id, ts(*clock_time))] if passes else []) + [(STOCK2, ts(14, 50))]
        assert ticks_of(events) == expected
        assert source.stats["ticks_closing_cut"] == (0 if passes else 1)

    def test_trading_hours_across_midnight(self, source, feeder, gens, env):
        env.update_universe([NIGHT_FUTURE, EVENING_FUTURE])
        gen, first = start(source, feeder, gens, NIGHT_FUTURE, EVENING_FUTURE)
        one_am = ts(1, 0, day=SATURDAY)
        publish(feeder, ("tick_" + EVENING_FUTURE, tick(one_am)), ("tick_" + NIGHT_FUTURE, tick(one_am)))
        event = first.result()
        assert ticks_of([event]) == [(NIGHT_FUTURE, one_am)]  # its night runs to 02:30, the other's to 23:00
        assert event.trading_dt == ts(1, 0, day=datetime.date(2024, 1, 8))  # the next trading date
        assert source.stats["ticks_off_hours"] == 1

    def test_replaced_filter_and_time_conversion_are_followed(self, env, redis_url, clock, feeder, gens):
        seen = []

        class OldestFirst(TickPaperEvents):
            @staticmethod
            def _filter_ticks(events):
                seen.append({channel: list(payloads) for channel, payloads in events.items()})
                return {channel: payloads[0] for channel, payloads in events.items()}

            @staticmethod
            def _convert_tick_datetime(date, time):
                return TickPaperEvents._convert_tick_datetime(date, time) + datetime.timedelta(minutes=1)

        source = OldestFirst(redis_url, Warnings())
        gen, first = start(source, feeder, gens, STOCK)
        first_tick, second_tick = tick(ts(10, 0, 1), last=1.0), tick(ts(10, 0, 2), last=2.0)
        publish(feeder, ("tick_" + STOCK, first_tick), ("tick_" + STOCK, second_tick))
        event = first.result()
        assert seen == [{"tick_" + STOCK: [first_tick, second_tick]}]
        assert event.tick.last == 1.0 and event.calendar_dt == ts(10, 1, 1)
        assert source.stats["ticks_superseded"] == 1 and source.stats["ticks_delivered"] == 1

    def test_payload_with_only_datetime(self, source, feeder, gens):
        gen, first = start(source, feeder, gens, STOCK)
        feeder.publish("tick_" + STOCK, json.dumps({"datetime": 20240105100000250, "last": 2.0, "bid": [1.9]}))
        event = first.result()
        assert event.calendar_dt == datetime.datetime(2024, 1, 5, 10, 0, 0, 250000)
        assert event.tick.datetime == event.calendar_dt and event.tick.bids == [1.9] and event.tick.asks == []

    def test_unreadable_payloads_are_skipped_with_a_warning(self, source, feeder, gens, env):
        env.update_universe([STOCK, STOCK2, SH_STOCK])
        gen, first = start(source, feeder, gens, STOCK, STOCK2, SH_STOCK)
        publish(feeder, ("tick_" + STOCK, "not json"), ("tick_" + STOCK2, json.dumps({"last": 1.0})),
                ("tick_" + SH_STOCK, tick(ts(10, 30))))
        assert ticks_of([first.result()]) == [(SH_STOCK, ts(10, 30))]
        warnings = source._logger.lines
        assert len(warnings) == 2 and STOCK in warnings[0] and STOCK2 in warnings[1]
        assert source.stats["ticks_malformed"] == 2
        pending = Background(gen)
        feeder.publish("tick_" + STOCK, tick(ts(10, 31)))
        assert ticks_of([pending.result()]) == [(STOCK, ts(10, 31))]

    def test_a_tick_at_a_time_no_trading_date_covers_is_skipped_with_a_warning(self, source, feeder, gens, env):
        env.update_universe([STOCK, STOCK2])
        gen, first = start(source, feeder, gens, STOCK, STOCK2)
        publish(feeder, ("tick_" + STOCK, tick(ts(10, 0, day=SATURDAY))), ("tick_" + STOCK2, tick(ts(10, 0))))
        assert ticks_of([first.result()]) == [(STOCK2, ts(10, 0))]
        assert source.stats["ticks_malformed"] == 1
        assert len(source._logger.lines) == 1 and STOCK in source._logger.lines[0]

    def test_subscriptions_follow_the_universe(self, source, feeder, gens, env):
        env.update_universe([])
        gen = source.events(None, None, "tick")
        gens.append(gen)
        pending = Background(gen)
        until(lambda: subscribers(feeder, "market_event") == 1, what="the market-event subscription")
        assert subscribers(feeder, "tick_" + STOCK) == 0
        env.update_universe([STOCK])
        until(ticking(feeder, STOCK), what="the tick subscription")
        feeder.publish("tick_" + STOCK, tick(ts(10, 0)))
        assert ticks_of([pending.result()]) == [(STOCK, ts(10, 0))]

        pending = Background(gen)
        env.update_universe([STOCK2])
        until(lambda: subscribers(feeder, "tick_" + STOCK) == 0 and subscribers(feeder, "tick_" + STOCK2) == 1,
              what="the swap of subscriptions")
        env.update_universe([STOCK, STOCK2])
        until(ticking(feeder, STOCK, STOCK2), what="the renewed subscription")
        feeder.publish("tick_" + STOCK, tick(ts(10, 1)))
        assert ticks_of([pending.result()]) == [(STOCK, ts(10, 1))]


class TestMarketEvents:
    def test_market_events_first_without_delays(self, source, feeder, gens, clock):
        gen, first = start(source, feeder, gens, STOCK)
        publish(feeder, ("market_event", msg("before_trading", at(9, 0))),
                ("market_event", msg("open_auction", at(9, 25))),
                ("market_event", msg("bar", at(9, 31))), ("market_event", msg("bar", at(9, 32))),
                ("market_event", msg("after_trading", at(21, 0))), ("market_event", msg("bar", at(12, 0))),
                ("market_event", msg("after_trading", at(15, 30))))
        events = [first.result()]
        # the tick comes while the generator holds the rest of the market events: they go first
        feeder.publish("tick_" + STOCK, tick(ts(9, 32, 5)))
        events += [advance(gen) for _ in range(3)]
        assert [(e.event_type, e.calendar_dt) for e in events] == [
            (EVENT.BEFORE_TRADING, at(9, 0)), (EVENT.BAR, at(9, 32)), (EVENT.AFTER_TRADING, at(15, 30)),
            (EVENT.TICK, ts(9, 32, 5))]
        assert clock.sleeps == []
        assert source.stats["bars_collapsed"] == 1 and source.stats["off_period_skipped"] == 1
        assert source.stats["night_skipped"] == 1


class TestRedisFailures:
    def test_restart_of_the_server(self, source, feeder, gens, clock, redis_server):
        gen, pending = start(source, feeder, gens, STOCK)

        def restart(seconds):
            if not redis_server.running:
                redis_server.start()

        clock.on_sleep = restart
        redis_server.stop()
        feeder = redis_server.client()
        until(lambda: redis_server.running and source._logger.lines, what="the error")
        event = publish_until_received(pending, lambda: feeder.publish("tick_" + STOCK, tick(ts(10, 0))))
        assert ticks_of([event]) == [(STOCK, ts(10, 0))]
        assert clock.sleeps and set(clock.sleeps) == {3.0}
        assert all(line.startswith("redis error: ") for line in source._logger.lines)
        assert source.stats["resubscriptions"] == len(source._logger.lines) >= 1

    def test_client_kill_of_the_tick_subscription(self, source, feeder, gens, clock):
        gen, pending = start(source, feeder, gens, STOCK)
        killed = [c["id"] for c in feeder.client_list(_type="pubsub")]
        for client_id in killed:
            feeder.client_kill_filter(_id=client_id)
        until(lambda: source._logger.lines, what="the error")
        event = publish_until_received(pending, lambda: feeder.publish("tick_" + STOCK, tick(ts(10, 5))))
        assert ticks_of([event]) == [(STOCK, ts(10, 5))]
        assert clock.sleeps == [3.0] and source.stats["resubscriptions"] == 1

    def test_market_events_read_before_an_error_survive_it(self, source, feeder, gens, clock, monkeypatch):
        import redis

        real_pubsub = source._redis.pubsub
        state = {"made": 0, "reads": 0, "failed": False}

        def pubsub():
            ps = real_pubsub()
            state["made"] += 1
            if state["made"] != 1:  # only the first market-event subscription fails
                return ps
            real_get = ps.get_message

            def get_message(**kwargs):
                message = real_get(**kwargs)
                if message is not None and not state["failed"]:
                    state["reads"] += 1
                    if state["reads"] == 3:  # the third message is lost with the connection
                        state["failed"] = True
                        ps.connection.disconnect()
                        raise redis.ConnectionError("connection lost mid-drain")
                return message

            ps.get_message = get_message
            return ps

        monkeypatch.setattr(source._redis, "pubsub", pubsub)
        gen, first = start(source, feeder, gens, STOCK)
        publish(feeder, *[("market_event", m) for m in (msg("before_trading", at(9, 0)), msg("bar", at(9, 31)),
                                                         msg("after_trading", at(15, 30)))])
        events = [first.result(), advance(gen)]
        assert state["failed"]
        assert [(e.event_type, e.calendar_dt) for e in events] == [(EVENT.BEFORE_TRADING, at(9, 0)),
                                                                   (EVENT.BAR, at(9, 31))]
        assert source._logger.lines == ["redis error: connection lost mid-drain"]
