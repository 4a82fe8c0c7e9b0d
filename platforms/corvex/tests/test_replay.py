"""The replay feeder against a real redis-server: what lands in which key, what is announced on
which channel and in which order, and how the day is paced."""
import datetime
import json

import pytest
from dateutil.parser import parse

import kovrac
from corvex import replay as replay_module
from corvex.replay import main, parse_speed, replay

DAY = datetime.date(2024, 1, 4)  # a Thursday; A88's dominant contract A2405 trades the evening before
STOCK = "000001.XSHE"
FUTURE = "A2405"


def no_sleep(seconds):
    raise AssertionError("the replay waited {} s".format(seconds))


def decoded(client, key):
    return [json.loads(element) for element in client.lrange(key, 0, -1)]


def drain(pubsub):
    """Every message queued on the subscription, as (channel, text); bounded by a short timeout."""
    messages = []
    while (message := pubsub.get_message(ignore_subscribe_messages=True, timeout=0.5)) is not None:
        messages.append((message["channel"].decode(), message["data"].decode()))
    return messages


@pytest.fixture
def subscribed(redis_client):
    """subscribed(*channels): a pub/sub client subscribed before the replay starts."""
    opened = []

    def subscribe(*channels):
        pubsub = redis_client.pubsub()
        pubsub.subscribe(*channels)
        for _ in channels:
            assert pubsub.get_message(timeout=5)["type"] == "subscribe"
        opened.append(pubsub)
        return pubsub

    yield subscribe
    for pubsub in opened:
        pubsub.close()


@pytest.fixture(scope="module")
def stock_day():
    bars = kovrac.get_price(STOCK, DAY, DAY, frequency="1m", adjust_type="none").droplevel(0)
    ticks = kovrac.get_price(STOCK, DAY, DAY, frequency="tick")
    return bars, ticks


class TestFill:
    def test_cache_up_to_the_time_and_nothing_announced(self, redis_client, subscribed, stock_day):
        bars, ticks = stock_day
        pubsub = subscribed("market_event", "tick_" + STOCK, "tick_" + FUTURE)
        summary = replay(redis_client, DAY, [STOCK, "A88"], until="14:30", progress=False, sleep=no_sleep)
        assert summary.order_book_ids == [STOCK, FUTURE] and summary.messages == 0
        assert drain(pubsub) == []

        cached_bars = decoded(redis_client, STOCK)
        assert len(cached_bars) == (bars.index <= datetime.datetime(2024, 1, 4, 14, 30)).sum()
        assert [b["datetime"] for b in cached_bars[:2]] == [20240104093100, 20240104093200]
        assert cached_bars[-1]["datetime"] == 20240104143000
        last = bars.loc["2024-01-04 14:30:00"]
        assert cached_bars[-1] == {**{name: float(last[name]) for name in bars.columns},
                                   "datetime": 20240104143000, "trading_date": 20240104}

        cached_ticks = decoded(redis_client, "tick_" + STOCK)
        assert len(cached_ticks) == (ticks.index <= datetime.datetime(2024, 1, 4, 14, 30)).sum()
        newest = cached_ticks[-1]
        assert newest["datetime"] == 20240104143000000 and (newest["date"], newest["time"]) == (20240104, 143000000)
        assert newest["ask"] == [float(ticks[f"a{i}"].loc["2024-01-04 14:30:00"]) for i in range(1, 6)]
        assert len(newest["bid"]) == len(newest["ask_vol"]) == len(newest["bid_vol"]) == 5
        assert json.loads(redis_client.get("snapshot:" + STOCK)) == newest

        # The future's night bars belong to the trading day and carry it; its settlement comes
        # only at the end of the day.
        future_bars = decoded(redis_client, FUTURE)
        assert future_bars[0]["datetime"] == 20240103210100 and future_bars[0]["trading_date"] == 20240104
        assert decoded(redis_client, "tick_" + FUTURE)[-1]["datetime"] == 20240104142959500
        assert redis_client.hget("settlement", FUTURE) is None

    @pytest.mark.parametrize("until, newest_bar", [
        ("21:30", 20240103213000),             # the evening of the night session
        (datetime.time(9, 5), 20240104090500),
        ("08:00", 20240103230000),             # between the sessions: the whole night session
        (datetime.datetime(2024, 1, 4, 10, 20, 30), 20240104101500),  # in the break 10:15-10:30
    ])
    def test_until_is_a_time_of_the_trading_day(self, redis_client, until, newest_bar):
        replay(redis_client, DAY, ["A88"], until=until, progress=False)
        assert json.loads(redis_client.lindex(FUTURE, -1))["datetime"] == newest_bar

    def test_a_replay_starts_from_an_empty_day(self, redis_client):
        redis_client.rpush(STOCK, json.dumps({"datetime": 20991231150000}))
        redis_client.rpush("tick_" + FUTURE, "stale")
        redis_client.hset("settlement", mapping={FUTURE: "1.0", "IF2401": "2.0"})
        redis_client.set("unrelated", "kept")
        replay(redis_client, DAY, [STOCK, "A88"], until="09:31", progress=False)
        assert json.loads(redis_client.lindex(STOCK, 0))["datetime"] == 20240104093100
        assert b"stale" not in redis_client.lrange("tick_" + FUTURE, 0, -1)
        assert redis_client.hgetall("settlement") == {b"IF2401": b"2.0"}
        assert redis_client.get("unrelated") == b"kept"

    def test_an_instrument_without_data_is_left_empty(self, redis_client):
        redis_client.rpush("300999.XSHE", json.dumps({"datetime": 20991231150000}))
        summary = replay(redis_client, DAY, ["300999.XSHE", STOCK], until="09:40", progress=False)
        assert (summary.order_book_ids, summary.missing) == ([STOCK], ["300999.XSHE"])
        assert "(no data: 300999.XSHE)" in str(summary)
        assert redis_client.exists("300999.XSHE") == 0 and redis_client.llen(STOCK) == 10
        with pytest.raises(ValueError, match="no minute bars of 300999.XSHE on 2024-01-04"):
            replay(redis_client, DAY, ["300999.XSHE"], until="09:40", progress=False)


class TestReplay:
    def test_announcements_in_order_after_their_data(self, redis_client, subscribed, stock_day):
        bars, ticks = stock_day
        pubsub = subscribed("market_event", "tick_" + STOCK)
        summary = replay(redis_client, DAY, [STOCK], speed="max", progress=False, sleep=no_sleep)
        messages = drain(pubsub)
        assert summary.messages == len(messages) == len(bars) + len(ticks) + 3

        events = [text for channel, text in messages if channel == "market_event"]
        times = [f"2024-01-04T{t:%H:%M:%S}" for t in bars.index]
        assert events == (["before_trading 2024-01-04T08:55:00", "open_auction 2024-01-04T09:25:00"]
                          + ["bar " + t for t in times] + ["after_trading 2024-01-04T15:30:00"])
        for text in events:  # the event source's grammar: a word and one date-time token
            word, when = text.split()
            parse(when)

        # One subscription sees both channels in publication order: every tick before the bar
        # that closes its minute, none after it.
        cached_ticks = redis_client.lrange("tick_" + STOCK, 0, -1)
        assert [text.encode() for channel, text in messages if channel != "market_event"] == cached_ticks
        tick_times = [json.loads(t)["datetime"] for t in cached_ticks]
        assert tick_times == sorted(tick_times)
        seen = 0
        for channel, text in messages:
            if channel == "market_event" and text.startswith("bar "):
                bar_time = int(parse(text.split()[1]).strftime("%Y%m%d%H%M%S")) * 1000
                assert seen and tick_times[seen - 1] <= bar_time
                assert seen == len(tick_times) or tick_times[seen] > bar_time
            elif channel != "market_event":
                seen += 1
        assert len(decoded(redis_client, STOCK)) == len(bars)

    def test_data_stored_before_it_is_announced(self, redis_server, redis_client):
        """The server's own command log: each "bar" after its bar, each tick publication after
        the tick's list entry and snapshot."""
        import redis

        watcher = redis.Redis.from_url(redis_server.url, socket_timeout=10)
        with watcher.monitor() as monitor:
            replay(redis_client, DAY, [STOCK], speed="max", progress=False, sleep=no_sleep)
            redis_client.echo("replayed")
            stored = {"bars": 0, "ticks": 0, "snapshots": 0}
            announced = {"bars": 0, "ticks": 0}
            while (command := monitor.next_command()["command"]) != "ECHO replayed":
                name, key, *rest = command.split(" ", 2) + [""]
                if name == "RPUSH":
                    stored["bars" if key == STOCK else "ticks"] += 1
                elif name == "SET":
                    stored["snapshots"] += 1
                elif name == "PUBLISH" and key == "tick_" + STOCK:
                    announced["ticks"] += 1
                    assert stored["ticks"] == stored["snapshots"] == announced["ticks"]
                elif name == "PUBLISH" and rest[0].startswith("bar "):
                    announced["bars"] += 1
                    assert stored["bars"] == announced["bars"]
        watcher.close()
        assert announced == {"bars": 240, "ticks": 4800}

    def test_night_session_and_settlement(self, redis_client, subscribed):
        pubsub = subscribed("market_event")
        replay(redis_client, DAY, [STOCK, "A88"], speed="max", progress=False, sleep=no_sleep)
        events = [text for _, text in drain(pubsub)]
        others = [text for text in events if not text.startswith("bar ")]
        assert others == ["before_trading 2024-01-03T20:25:00", "before_trading 2024-01-04T08:25:00",
                          "open_auction 2024-01-04T08:55:00", "after_trading 2024-01-04T15:30:00"]
        bar_times = [text.split()[1] for text in events if text.startswith("bar ")]
        assert bar_times == sorted(bar_times) and len(bar_times) == len(set(bar_times))
        assert bar_times[0] == "2024-01-03T21:01:00"
        assert events.index("before_trading 2024-01-03T20:25:00") < events.index("bar 2024-01-03T21:01:00")
        # One "bar" per bar time, both instruments stored under it.
        assert "bar 2024-01-04T09:31:00" in events and "bar 2024-01-04T09:01:00" in events
        settlement = kovrac.get_price(FUTURE, DAY, DAY, frequency="1d", fields=["settlement"], adjust_type="none")
        assert float(redis_client.hget("settlement", FUTURE)) == float(settlement["settlement"].iloc[-1])
        assert redis_client.hget("settlement", STOCK) is None

    def test_paced_by_the_day_clock(self, redis_client):
        """At speed 120 the replay waits gap / 120 before each step that the day clock has not reached."""
        now = [0.0]
        waits = []

        def sleep(seconds):
            waits.append(seconds)
            now[0] += seconds

        replay(redis_client, DAY, [STOCK], speed=120, progress=False, sleep=sleep, clock=lambda: now[0])
        span = (datetime.datetime(2024, 1, 4, 15, 30) - datetime.datetime(2024, 1, 4, 8, 55)).total_seconds()
        assert sum(waits) == pytest.approx(span / 120)
        # 08:55 before trading, 09:25 open auction, 09:30:03 first tick, then every 3 seconds.
        assert waits[:3] == [pytest.approx(30 * 60 / 120), pytest.approx((5 * 60 + 3) / 120), pytest.approx(3 / 120)]
        assert min(waits) == pytest.approx(3 / 120)

    def test_waits_only_what_the_work_left(self, redis_client):
        """Time spent writing counts against the schedule: at real time, with every look at the
        clock finding a second gone, the day still ends on time."""
        now = [0.0]

        def clock():
            now[0] += 1.0
            return now[0]

        def sleep(seconds):
            assert seconds > 0
            now[0] += seconds

        replay(redis_client, DAY, [STOCK], speed="1", progress=False, sleep=sleep, clock=clock)
        span = (datetime.datetime(2024, 1, 4, 15, 30) - datetime.datetime(2024, 1, 4, 8, 55)).total_seconds()
        assert now[0] == pytest.approx(span + 1, abs=2)


@pytest.mark.parametrize("speed, factor", [("max", None), ("MAX", None), ("1", 1.0), (60, 60.0), ("0.5", 0.5)])
def test_speeds(speed, factor):
    assert parse_speed(speed) == factor


@pytest.mark.parametrize("speed", ["0", "-2", "fast", "nan", "inf", 0])
def test_speeds_refused(speed):
    with pytest.raises(ValueError, match="speed"):
        parse_speed(speed)


class TestCommand:
    def test_fill_from_the_command_line(self, redis_server, redis_client, capsys):
        code = main(["--redis-url", redis_server.url, "--day", "2024-01-04", "--until", "10:00", "--no-progress",
                     STOCK])
        assert code == 0
        assert capsys.readouterr().out == "2024-01-04 000001.XSHE: 30 bars, 600 ticks, 0 messages, filled up to 2024-01-04 10:00:00\n"
        assert json.loads(redis_client.lindex(STOCK, -1))["datetime"] == 20240104100000

    @pytest.mark.parametrize("arguments, message", [
        (["--day", "2024-01-06"], "2024-01-06 is not a trading date"),
        (["--day", "2024-13-01"], "is not a date"),
        (["--until", "25:00"], "is not a clock time"),
    ])
    def test_refused_days_and_times(self, redis_server, redis_client, capsys, arguments, message):
        assert main(["--redis-url", redis_server.url, "--no-progress", *arguments, STOCK]) == 2
        assert message in capsys.readouterr().err

    def test_unreachable_server_without_the_password(self, capsys):
        code = main(["--redis-url", "redis://:pa55word@127.0.0.1:1/0", "--speed", "max", "--no-progress", STOCK])
        err = capsys.readouterr().err
        assert code == 2 and "redis://:***@127.0.0.1:1/0" in err and "pa55word" not in err

    def test_entry_point(self):
        import tomllib
        from pathlib import Path

        project = tomllib.loads((Path(replay_module.__file__).parents[1] / "pyproject.toml").read_text())
        assert project["project"]["scripts"]["corvex-replay"] == "corvex.replay:main"
        assert {"redis", "tqdm"} <= set(project["project"]["dependencies"])
