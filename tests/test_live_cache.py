"""LiveCache and its Redis client against a real redis-server."""

import json
import logging
import math
import random
import types
import urllib.parse

import pytest
import redis
import simplejson

from corvex_mod_mirexa_data import live_cache
from corvex_mod_mirexa_data.live_cache import LiveCache, Redis
from redis_process import running

# The client must not trip the redis package's deprecation warnings (get_connection arguments).
pytestmark = pytest.mark.filterwarnings("error")

BARS = [{"datetime": 20240105093100 + i * 100, "close": 10.0 + i} for i in range(3)]


@pytest.fixture
def feeder(redis_server, redis_url):
    """A plain redis-py client writing the cache as the outside feeder does."""
    return redis_server.client()


@pytest.fixture
def cache(redis_url):
    return LiveCache(redis_url)


def push(feeder, key, objects):
    feeder.rpush(key, *[json.dumps(o) for o in objects])


@pytest.fixture
def count_calls(monkeypatch):
    """count_calls(name) wraps redis.connection.Connection.<name> and returns the call list."""

    def wrap(name):
        calls = []
        original = getattr(redis.connection.Connection, name)

        def counted(self, *args, **kwargs):
            calls.append(args)
            return original(self, *args, **kwargs)

        monkeypatch.setattr(redis.connection.Connection, name, counted)
        return calls

    return wrap


class TestReaders:
    def test_bars(self, feeder, cache):
        push(feeder, "000001.XSHE", BARS)
        assert cache.get_current_bar("000001.XSHE") == BARS[-1]
        assert cache.history("000001.XSHE", 2) == BARS[1:]
        assert cache.history("000001.XSHE", 5) == BARS
        assert cache.history("000001.XSHE", 0) == BARS

    def test_single_bar_list(self, feeder, cache):
        push(feeder, "IF2401", BARS[:1])
        assert cache.get_current_bar("IF2401") == BARS[0]
        assert cache.history("IF2401", 1) == BARS[:1]

    def test_missing_keys_are_not_errors(self, cache):
        assert cache.get_current_bar("000001.XSHE") is None
        assert cache.history("000001.XSHE", 10) == []
        assert cache.history_ticks("000001.XSHE", 10) == []
        assert cache.get_snapshot("000001.XSHE") is None
        assert math.isnan(cache.get_settle_price("IF2401"))

    def test_ticks_live_under_their_prefix(self, feeder, cache):
        ticks = [{"datetime": 20240105093000500 + i, "last": 1.0 + i} for i in range(4)]
        push(feeder, "tick_000001.XSHE", ticks)
        push(feeder, "000001.XSHE", BARS)
        assert cache.history_ticks("000001.XSHE", 3) == ticks[1:]
        assert cache.history_ticks("000001.XSHE", 0) == ticks

    def test_settlement_price(self, feeder, cache):
        feeder.hset("settlement", mapping={"IF2401": "3521.6", "IC2401": "5000"})
        assert cache.get_settle_price("IF2401") == 3521.6
        assert cache.get_settle_price("IC2401") == 5000.0

    @pytest.mark.parametrize(
        "stored, expected",
        [
            (
                {"last": 1.0, "ask": [1.1, 1.2], "bid": [0.9], "ask_vol": [5, 6], "bid_vol": [7]},
                {"asks": [1.1, 1.2], "bids": [0.9], "ask_vols": [5, 6], "bid_vols": [7]},
            ),
            ({"last": 1.0}, {"asks": [], "bids": [], "ask_vols": [], "bid_vols": []}),
            (
                {"asks": [2.0], "ask": [9.0], "bids": [1.0], "ask_vols": [3], "bid_vols": [4]},
                {"asks": [2.0], "bids": [1.0], "ask_vols": [3], "bid_vols": [4]},
            ),
        ],
        ids=["singular", "neither", "plural-kept"],
    )
    def test_snapshot_order_book_names(self, feeder, cache, stored, expected):
        feeder.set("snapshot:000001.XSHE", json.dumps(stored))
        snapshot = cache.get_snapshot("000001.XSHE")
        assert {k: snapshot[k] for k in expected} == expected
        assert {k: snapshot[k] for k in stored} == stored  # singular names stay in place

    def test_bad_values_raise(self, feeder, cache):
        feeder.rpush("000001.XSHE", "{not json")
        feeder.hset("settlement", "IF2401", "n/a")
        with pytest.raises(simplejson.JSONDecodeError):
            cache.history("000001.XSHE", 1)
        with pytest.raises(ValueError):
            cache.get_settle_price("IF2401")

    def test_url_sets_its_own_timeouts(self, redis_server, redis_url):
        settings = LiveCache(redis_url)._redis.connection_pool.connection_kwargs
        assert (settings["socket_connect_timeout"], settings["socket_timeout"]) == (3.0, 5.0)
        url = redis_url + "?socket_connect_timeout=0.5&socket_timeout=20"
        settings = LiveCache(url)._redis.connection_pool.connection_kwargs
        assert (settings["socket_connect_timeout"], settings["socket_timeout"]) == (0.5, 20.0)


def same(a, b):
    """Equal values of equal types; floats bit for bit (so -0.0 differs from 0.0)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a.hex() == b.hex() or (math.isnan(a) and math.isnan(b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def random_value(rng, depth=0):
    kind = rng.randrange(8 if depth < 3 else 6)
    if kind == 0:
        return round(rng.uniform(-1e4, 1e4), rng.randrange(0, 7))
    if kind == 1:
        extremes = [-0.0, 5e-324, 1.7976931348623157e308]
        return rng.choice([rng.random() * 10 ** rng.randrange(-30, 30), rng.random()] + extremes)
    if kind == 2:
        return rng.choice([rng.randrange(-10 ** 18, 10 ** 18), rng.randrange(10 ** 18, 10 ** 30), -(2 ** 63), 2 ** 64])
    if kind == 3:
        return "".join(rng.choice("ab\"\\/\n\t\u00e9\u4e2d\U0001F600 \x7f") for _ in range(rng.randrange(6)))
    if kind == 4:
        return rng.choice([True, False, None])
    if kind == 5:
        return 20240105093000500 + rng.randrange(1000)
    if kind == 6:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {"k{}".format(i): random_value(rng, depth + 1) for i in range(rng.randrange(5))}


class TestDecoding:
    """Cached texts decode to exactly what simplejson.loads gives, or raise what it raises."""

    HAND_WRITTEN = ['{"a": 1E5, "b": -0.0, "c": 0.1e-3, "d": 1.5E+2, "e": -0}', ' \t{"x" :[ ] , "y":{}}\n',
                    '{"p": 10.015, "q": 9007199254740993, "r": 0.30000000000000004, "s": 123456789.123456789}',
                    '{"big": 1e400, "tiny": 1e-400}',
                    '{"dup": 1, "dup": 2.5}', '{"esc": "\\u00e9\\ud83d\\ude00\\/"}', '[1, "two", [3.0]]']
    # Texts the fast reader leaves to simplejson: errors, extensions, a lone surrogate, deep nesting.
    SLOW_PATH = [b'{"nan": NaN}', b'{"ninf": -Infinity}', b'{"a": 1,}', b"{'a': 1}", b'{"a": "\\ud800"}',
                 b'{"a": 01}', b"\xef\xbb\xbf{}", b'{"a": 1} x', b'{"a": "\x01"}', b'{"\xff": 1}', b"",
                 b"[" * 300 + b"]" * 300]  # deeper than the fast reader goes, within reach of simplejson

    def test_same_objects_as_simplejson(self, feeder, cache):
        rng = random.Random(20240105)
        texts = [json.dumps(random_value(rng)) for _ in range(400)] + self.HAND_WRITTEN
        texts += [json.dumps(random_value(rng), ensure_ascii=False) for _ in range(100)]
        feeder.rpush("000001.XSHE", *texts)
        got = cache.history("000001.XSHE", 0)
        for text, value in zip(texts, got):
            assert same(value, simplejson.loads(text)), text

    @pytest.mark.parametrize("text", SLOW_PATH, ids=range(len(SLOW_PATH)))
    def test_what_simplejson_does_with_the_rest(self, feeder, cache, text):
        feeder.rpush("000001.XSHE", text)
        try:
            expected = simplejson.loads(text.decode())
        except (ValueError, RecursionError) as error:
            with pytest.raises(type(error)):
                cache.history("000001.XSHE", 1)
        else:
            assert same(cache.history("000001.XSHE", 1), [expected])

    def test_replaced_json_module_is_followed(self, feeder, cache, monkeypatch):
        texts = []
        monkeypatch.setattr(live_cache, "json", types.SimpleNamespace(loads=lambda t: texts.append(t) or {"seen": t}))
        push(feeder, "000001.XSHE", BARS)
        assert cache.get_current_bar("000001.XSHE") == {"seen": json.dumps(BARS[-1])}
        assert texts == [json.dumps(BARS[-1])]


class TestOneResend:
    def test_idle_connection_dropped_by_server(self, feeder, cache, count_calls):
        push(feeder, "000001.XSHE", BARS)
        assert cache.get_current_bar("000001.XSHE") == BARS[-1]
        connects = count_calls("_connect")
        assert feeder.client_kill_filter(_type="normal", skipme=True) >= 1
        assert cache.history("000001.XSHE", 3) == BARS
        assert len(connects) == 1

    def test_error_reply_is_sent_twice(self, feeder, cache, count_calls):
        feeder.hset("000001.XSHE", "a", "1")  # LINDEX on a hash: WRONGTYPE
        sent = count_calls("send_command")
        with pytest.raises(redis.ResponseError, match="WRONGTYPE"):
            cache.get_current_bar("000001.XSHE")
        assert [args[0] for args in sent if args[0] == "LINDEX"] == ["LINDEX", "LINDEX"]
        feeder.delete("000001.XSHE")  # and the connection serves the next command
        assert cache.get_current_bar("000001.XSHE") is None

    @pytest.mark.parametrize("warm", [False, True], ids=["fresh-client", "idle-connection"])
    @pytest.mark.parametrize("built", ["from-url", "keywords"])
    def test_server_down_fails_after_two_attempts(self, redis_server, redis_url, count_calls, warm, built):
        if built == "from-url":
            client = LiveCache(redis_url)._redis
        else:  # the package's own constructor defaults to ten retries with back-off
            client = Redis(host="127.0.0.1", port=redis_server.port)
        if warm:
            assert client.execute_command("LINDEX", "000001.XSHE", -1) is None
        connects = count_calls("_connect")
        redis_server.stop()
        try:
            with pytest.raises(redis.ConnectionError):
                client.execute_command("LINDEX", "000001.XSHE", -1)
            assert len(connects) == 2
        finally:
            redis_server.start()
        assert client.execute_command("LINDEX", "000001.XSHE", -1) is None


PASSWORD = "s3cr/et#pa?ss@word"


@pytest.fixture(scope="module")
def guarded_server():
    server = running(password=PASSWORD)
    yield server
    server.close()


def url_with(password, port):
    return "redis://:{}@127.0.0.1:{}/0".format(urllib.parse.quote(password, safe=""), port)


class TestPassword:
    def test_password_url_works_and_stays_hidden(self, guarded_server, caplog):
        caplog.set_level(logging.DEBUG)
        guarded_server.client().set("snapshot:IF2401", json.dumps({"last": 3.0}))
        cache = LiveCache(url_with(PASSWORD, guarded_server.port))
        assert cache.get_snapshot("IF2401")["last"] == 3.0
        shown = [repr(cache), repr(cache._redis), str(cache._redis)]
        assert all("***" in text and PASSWORD not in text for text in shown)
        assert all(PASSWORD not in record.getMessage() for record in caplog.records)

    def test_errors_never_show_the_password(self, guarded_server, caplog):
        caplog.set_level(logging.DEBUG)
        messages = []
        with pytest.raises(redis.RedisError) as wrong:  # AuthenticationError since redis 5
            LiveCache(url_with(PASSWORD + "x", guarded_server.port)).get_current_bar("IF2401")
        messages.append(str(wrong.value))
        down = running()
        port = down.port
        down.close()
        with pytest.raises(redis.ConnectionError) as refused:
            LiveCache(url_with(PASSWORD, port)).get_current_bar("IF2401")
        messages.append(str(refused.value))
        unescaped = "redis://:{}@127.0.0.1:{}/0".format(PASSWORD, guarded_server.port)
        with pytest.raises(ValueError) as malformed:
            LiveCache(unescaped)
        messages.append(str(malformed.value))
        assert "percent-encoded" in messages[-1]
        for text in messages + [record.getMessage() for record in caplog.records]:
            for piece in (PASSWORD, "s3cr", "et#pa", "ss@word"):
                assert piece not in text


def test_redis_is_a_redis_client(redis_url):
    client = Redis.from_url(redis_url)
    assert isinstance(client, redis.client.Redis)
    assert client.ping() is True
