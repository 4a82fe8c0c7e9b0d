"""LiveCache and its Redis client against a real redis-server: the readers and the key layout
they read, the decoding of the cached texts, the one resend, the deadline of each attempt, and
secrets, TLS, ACL users and unix sockets."""

import gc
import json
import logging
import math
import random
import socket
import threading
import time
import types
import urllib.parse
import warnings

import numpy as np
import pytest
import redis
import redis.backoff
import redis.retry
import simplejson
import trustme

from corvex_mod_mirexa_data import live_cache
from corvex_mod_mirexa_data.live_cache import LiveCache, Redis
from redis_process import free_port, running

# The client must not trip the redis package's deprecation warnings (get_connection arguments).
pytestmark = pytest.mark.filterwarnings("error")

BARS = [{"datetime": 20240105093100 + i * 100, "close": 10.0 + i} for i in range(3)]
TICKS = [{"datetime": 20240105093000500 + 3000 * i, "last": 10.0 + i} for i in range(4)]


@pytest.fixture
def cache(redis_url):
    return LiveCache(redis_url)


def dead_port():
    """A loopback port on which nothing listens (a server was there a moment ago)."""
    down = running()
    port = down.port
    down.close()
    return port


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


def test_module_names():
    assert live_cache.np is np and live_cache.json is simplejson and live_cache.redis is redis
    assert issubclass(Redis, redis.client.Redis)
    assert (LiveCache.snapshot_prefix, LiveCache.tick_prefix) == ("snapshot:", "tick_")


def test_construction_sends_nothing():
    cache = LiveCache(redis_url="redis://127.0.0.1:{}/0".format(dead_port()))
    assert type(cache._redis) is Redis
    with pytest.raises(redis.ConnectionError):
        cache.get_current_bar("000001.XSHE")


class TestReaders:
    # A count of 0 reads the whole list; a negative one reads nothing (it must not skip the oldest).
    # count -> index of the first of the three elements answered
    @pytest.mark.parametrize("count, first", [(1, 2), (2, 1), (3, 0), (5, 0), (0, 0), (-1, 3), (-2, 3)])
    def test_history_counts(self, feeder, cache, count, first):
        feeder.push_bars("000001.XSHE", BARS)
        feeder.push_ticks("000001.XSHE", TICKS[:3])
        assert cache.history("000001.XSHE", count) == BARS[first:]
        assert cache.history_ticks("000001.XSHE", count) == TICKS[first:3]

    def test_current_bar(self, feeder, cache):
        feeder.push_bars("000001.XSHE", BARS)
        feeder.push_bars("IF2401", BARS[:1])
        assert cache.get_current_bar("000001.XSHE") == BARS[-1]
        assert cache.get_current_bar("IF2401") == BARS[0]
        assert cache.history("IF2401", 1) == BARS[:1]

    def test_missing_keys_are_not_errors(self, cache):
        assert cache.get_current_bar("000001.XSHE") is None
        assert cache.history("000001.XSHE", 10) == []
        assert cache.history_ticks("000001.XSHE", 10) == []
        assert cache.get_snapshot("000001.XSHE") is None
        assert math.isnan(cache.get_settle_price("IF2401"))

    def test_ticks_live_under_their_prefix(self, feeder, cache):
        feeder.push_ticks("000001.XSHE", TICKS)
        feeder.push_bars("000001.XSHE", BARS)
        assert cache.history_ticks("000001.XSHE", 3) == TICKS[1:]
        assert cache.history_ticks("000001.XSHE", 0) == TICKS

    def test_readers_by_keyword(self, feeder, cache):
        feeder.push_bars("IF2401", BARS)
        feeder.push_ticks("IF2401", TICKS)
        feeder.set_snapshot("IF2401", {"last": 3.0, "bid": [2.9]})
        feeder.set_settlement({"IF2401": "3521.6", "IC2401": "5000"})
        assert cache.get_current_bar(order_book_id="IF2401") == BARS[-1]
        assert cache.history(order_book_id="IF2401", bar_count=1) == BARS[-1:]
        assert cache.history_ticks(order_book_id="IF2401", count=5) == TICKS
        assert cache.get_snapshot(order_book_id="IF2401")["bids"] == [2.9]
        price = cache.get_settle_price(order_book_id="IF2401")
        assert type(price) is float and price == 3521.6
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
        feeder.set_snapshot("000001.XSHE", stored)
        snapshot = cache.get_snapshot("000001.XSHE")
        assert {k: snapshot[k] for k in expected} == expected
        assert {k: snapshot[k] for k in stored} == stored  # singular names stay in place

    @pytest.mark.parametrize("text", ["[1, 2]", '"quote"', "3.5", "null"])
    def test_snapshot_that_is_no_object_is_named(self, feeder, cache, text):
        feeder.set("snapshot:IF2401", text)
        with pytest.raises(ValueError, match="snapshot 'snapshot:IF2401' is not a JSON object"):
            cache.get_snapshot("IF2401")

    def test_bad_values_raise(self, feeder, cache):
        feeder.hset("settlement", "IF2401", "n/a")
        with pytest.raises(ValueError):
            cache.get_settle_price("IF2401")

    @pytest.mark.parametrize("bad, error", [(b"{not json", simplejson.JSONDecodeError),
                                            (b'{"a": 1} x', simplejson.JSONDecodeError),
                                            (b"\xff\xfe", UnicodeDecodeError)])
    @pytest.mark.parametrize("write, read, key", [
        (lambda f, v: f.rpush("000001.XSHE", b'{"close": 1.0}', v), lambda c: c.history("000001.XSHE", 2),
         "000001.XSHE"),
        (lambda f, v: f.rpush("000001.XSHE", v), lambda c: c.get_current_bar("000001.XSHE"), "000001.XSHE"),
        (lambda f, v: f.rpush("tick_IF2401", v), lambda c: c.history_ticks("IF2401", 1), "tick_IF2401"),
        (lambda f, v: f.set("snapshot:IF2401", v), lambda c: c.get_snapshot("IF2401"), "snapshot:IF2401"),
    ], ids=["history", "current_bar", "ticks", "snapshot"])
    def test_undecodable_entry_raises_the_decoders_error_naming_the_key(self, feeder, cache, bad, error, write,
                                                                        read, key):
        write(feeder, bad)
        with pytest.raises(error, match="cache entry '{}' cannot be decoded: ".format(key)) as raised:
            read(cache)
        if error is simplejson.JSONDecodeError:
            assert raised.value.pos >= 0  # the decoder's own attributes stay

    def test_key_prefixes_are_read_when_called(self, feeder, cache, monkeypatch):
        feeder.set("snap/IF2401", json.dumps({"last": 1.0}))
        feeder.rpush("t:IF2401", *[json.dumps(tick) for tick in TICKS])
        monkeypatch.setattr(LiveCache, "snapshot_prefix", "snap/")
        assert cache.get_snapshot("IF2401")["last"] == 1.0
        cache.tick_prefix = "t:"
        assert cache.history_ticks("IF2401", 0) == TICKS

    def test_client_class_is_the_module_attribute(self, redis_url, monkeypatch):
        built = []

        class Recording(Redis):
            @classmethod
            def from_url(cls, url, **kwargs):
                built.append(url)
                return super().from_url(url, **kwargs)

        monkeypatch.setattr(live_cache, "Redis", Recording)
        cache = LiveCache(redis_url)
        assert built == [redis_url] and type(cache._redis) is Recording
        assert cache.get_current_bar("000001.XSHE") is None

    def test_nothing_is_written(self, feeder, cache):
        feeder.push_bars("IF2401", BARS[:1])
        feeder.set_snapshot("IF2401", {"last": 3.0})
        feeder.config_resetstat()
        cache.get_current_bar("IF2401")
        cache.history("IF2401", 0)
        cache.history_ticks("IF2401", 3)
        cache.get_snapshot("IF2401")
        cache.get_settle_price("IF2401")
        commands = {name.split("_", 1)[1] for name in feeder.info("commandstats")}
        assert commands <= {"lindex", "lrange", "get", "hget", "config|resetstat", "info", "hello", "client|setinfo"}
        assert feeder.lrange("IF2401", 0, -1) == [json.dumps(BARS[0]).encode()]

    def test_url_sets_its_own_timeouts(self, redis_url):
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
        feeder.push_bars("000001.XSHE", BARS)
        assert cache.get_current_bar("000001.XSHE") == {"seen": json.dumps(BARS[-1])}
        assert texts == [json.dumps(BARS[-1])]


class TestOneResend:
    def test_idle_connection_dropped_by_server(self, feeder, cache, count_calls):
        feeder.push_bars("000001.XSHE", BARS)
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

    # However the client is built, the package's own retries (ten with back-off in redis 6 and
    # later, or whatever the caller asks for) stay off: two attempts, ours.
    BUILT = {
        "from-url": lambda port: Redis.from_url("redis://127.0.0.1:{}/0".format(port)),
        "live-cache": lambda port: LiveCache("redis://127.0.0.1:{}/0".format(port))._redis,
        "keywords": lambda port: Redis(host="127.0.0.1", port=port),
        "positional-timeouts": lambda port: Redis("127.0.0.1", port, 0, None, 1.0, 1.0),
        "positional-more": lambda port: Redis("127.0.0.1", port, 0, None, 1.0, 1.0, True),
        "caller-retry": lambda port: Redis(
            host="127.0.0.1", port=port, retry_on_error=[redis.ConnectionError],
            retry=redis.retry.Retry(redis.backoff.ExponentialBackoff(cap=0.2, base=0.1), 3)),
        "from-url-caller-retry": lambda port: Redis.from_url(
            "redis://127.0.0.1:{}/0".format(port), retry=redis.retry.Retry(redis.backoff.ConstantBackoff(0.1), 3)),
        "url-retry-settings": lambda port: Redis.from_url(
            "redis://127.0.0.1:{}/0?retry_on_timeout=true".format(port)),
    }

    @pytest.mark.parametrize("warm", [False, True], ids=["fresh-client", "idle-connection"])
    @pytest.mark.parametrize("built", list(BUILT))
    def test_server_down_fails_after_two_attempts(self, redis_server, redis_url, count_calls, warm, built):
        client = self.BUILT[built](redis_server.port)
        if warm:
            assert client.execute_command("LINDEX", "000001.XSHE", -1) is None
        connects = count_calls("_connect")
        redis_server.stop()
        try:
            with pytest.raises(redis.ConnectionError):
                client.get("000001.XSHE")
            assert len(connects) == 2
        finally:
            redis_server.start()
        assert client.execute_command("LINDEX", "000001.XSHE", -1) is None

    def test_settings_of_the_caller_are_kept(self, redis_server):
        hooked = []
        client = Redis("127.0.0.1", redis_server.port, 0, None, 1.5, None, redis_connect_func=lambda conn: (
            hooked.append(conn), conn.on_connect()))
        settings = client.connection_pool.connection_kwargs
        assert (settings["socket_timeout"], settings["socket_connect_timeout"]) == (1.5, None)
        assert client.ping() is True and len(hooked) == 1
        pool = redis.ConnectionPool(host="127.0.0.1", port=redis_server.port, socket_timeout=7.0)
        assert Redis(connection_pool=pool).connection_pool is pool
        assert pool.connection_kwargs.get("retry") is None  # a pool the caller made stays as it was

    def test_wrong_arguments_get_the_packages_message(self):
        with pytest.raises(TypeError, match="unexpected keyword argument 'hots'"):
            Redis(hots="127.0.0.1")


class TricklingServer:
    """A loopback server that speaks just enough of the Redis protocol (RESP2): every command is
    answered "+OK" at once, except `slow_command`, whose reply goes out one byte every `interval` seconds.
    With `endless`, that reply is a bulk string that never ends."""

    def __init__(self, slow_command=b"LINDEX", interval=0.2, endless=True):
        self.slow_command = slow_command
        self.interval = interval
        self.endless = endless
        self.connections = 0
        self._stop = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        buffer = b""
        with conn:
            try:
                while not self._stop.is_set():
                    data = conn.recv(65536)
                    if not data:
                        return
                    buffer += data
                    while True:
                        command, buffer = self._split_command(buffer)
                        if command is None:
                            break
                        name = command[0].upper() if command else b""
                        if name == self.slow_command:
                            self._trickle(conn)
                        elif name == b"HELLO":  # a RESP2 server: the client falls back to it
                            conn.sendall(b"-ERR unknown command 'HELLO'\r\n")
                        else:
                            conn.sendall(b"+OK\r\n")
            except OSError:
                return

    @staticmethod
    def _split_command(buffer):
        """(the words of the first complete command, the rest) or (None, buffer)."""
        lines = buffer.split(b"\r\n")
        if len(lines) < 2 or not lines[0].startswith(b"*"):
            return None, buffer
        count = int(lines[0][1:])
        if len(lines) < 2 + 2 * count:
            return None, buffer
        words = lines[2:2 + 2 * count:2]
        return words, b"\r\n".join(lines[1 + 2 * count:])

    def _trickle(self, conn):
        reply = b"$1000000\r\n" + b"x" * 1000000 if self.endless else b"$-1\r\n"
        for i in range(len(reply)):
            if self._stop.wait(self.interval):
                return
            conn.sendall(reply[i:i + 1])

    def close(self):
        self._stop.set()
        self._listener.close()


def run_bounded(call, seconds=30):
    """Runs `call` in a thread; its outcome, or None if it is still blocked after `seconds`."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as error:  # noqa: B902 - handed to the test
            outcome["error"] = error

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(seconds)
    return None if worker.is_alive() else outcome


class TestDeadline:
    """A reply that trickles in a byte at a time never trips the socket time-out (which bounds
    one read); the attempt's deadline bounds the whole of it."""

    def test_trickling_server_fails_like_a_dead_one(self):
        server = TricklingServer(interval=0.05)
        try:
            cache = LiveCache("redis://:s3cret@127.0.0.1:{}/0?socket_timeout=0.5".format(server.port))
            outcome = run_bounded(lambda: cache.get_current_bar("IF2401"))
            assert outcome is not None, "get_current_bar is still blocked"
            error = outcome.get("error")
            assert isinstance(error, redis.TimeoutError), outcome
            assert "LINDEX" in str(error) and "too slowly" in str(error) and "s3cret" not in str(error)
            assert server.connections == 2  # the attempt and the one resend, each cut off
        finally:
            server.close()

    def test_trickling_handshake_is_cut_off_too(self):
        server = TricklingServer(slow_command=b"SELECT", interval=0.05)
        try:
            cache = LiveCache("redis://127.0.0.1:{}/3?socket_timeout=0.5".format(server.port))
            outcome = run_bounded(lambda: cache.get_current_bar("IF2401"))
            assert outcome is not None, "get_current_bar is still blocked"
            assert isinstance(outcome.get("error"), redis.TimeoutError), outcome
        finally:
            server.close()

    def test_slow_but_complete_reply_is_awaited(self):
        # Five bytes 0.1 s apart: each read is well within the 1 s time-out, the whole within the
        # deadline of the attempt (2 s).
        server = TricklingServer(interval=0.1, endless=False)
        try:
            cache = LiveCache("redis://127.0.0.1:{}/0?socket_timeout=1".format(server.port))
            assert run_bounded(lambda: cache.get_current_bar("IF2401")) == {"value": None}
            assert server.connections == 1
        finally:
            server.close()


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
        for text in messages + [record.getMessage() for record in caplog.records]:
            for piece in (PASSWORD, "s3cr", "et#pa", "ss@word"):
                assert piece not in text

    # Unescaped reserved characters make the package's parser quote a piece of the password.
    @pytest.mark.parametrize("url, pieces", [
        ("redis://:S3cr3t/x@127.0.0.1:6379/0", ["S3cr3t"]),
        ("redis://:{}@127.0.0.1:6379/0".format(PASSWORD), ["s3cr", "et#pa", "ss@word"]),
        ("redis://feeder:pa55/w0rd@127.0.0.1:6379/0", ["pa55", "w0rd"]),
    ])
    @pytest.mark.parametrize("build", [Redis.from_url, LiveCache], ids=["Redis.from_url", "LiveCache"])
    def test_malformed_url_errors_show_no_password(self, url, pieces, build):
        with pytest.raises(ValueError) as raised:
            build(url)
        text = str(raised.value)
        assert "percent-encoded" in text and "***" in text
        assert not any(piece in text for piece in pieces)
        context = raised.value.__context__
        assert context is None or not any(piece in str(context) for piece in pieces)

    def test_command_errors_that_quote_the_password_are_redacted(self, guarded_server):
        def quoting_hook(conn):  # as a careless credential check of a caller might
            raise redis.ConnectionError("refused {}:{} with password {}".format(conn.host, conn.port, conn.password))

        client = Redis.from_url(url_with(PASSWORD, guarded_server.port), redis_connect_func=quoting_hook)
        with pytest.raises(redis.ConnectionError) as raised:
            client.get("IF2401")
        assert str(raised.value) == "refused 127.0.0.1:{} with password ***".format(guarded_server.port)

    def test_parser_messages_without_secrets_are_kept(self):
        with pytest.raises(ValueError, match="notaport"):
            Redis.from_url("redis://127.0.0.1:notaport/0")


ACL_PASSWORD = "fe3d/er@pw#1"


@pytest.fixture(scope="module")
def transports(tmp_path_factory):
    """A redis-server that also listens with TLS (certificates made here) and on a unix socket,
    and knows an ACL user "feeder"; the URLs that reach it each way."""
    folder = tmp_path_factory.mktemp("transports")
    ca = trustme.CA()
    cert = ca.issue_cert("localhost", "127.0.0.1")
    ca.cert_pem.write_to_path(str(folder / "ca.pem"))
    trustme.CA().cert_pem.write_to_path(str(folder / "other-ca.pem"))
    cert.private_key_pem.write_to_path(str(folder / "server.key"))
    cert.cert_chain_pems[0].write_to_path(str(folder / "server.pem"))
    tls_port = free_port()
    socket_path = folder / "redis.sock"
    common = ["--unixsocket", str(socket_path), "--unixsocketperm", "700",
              "--user", "feeder", "on", ">" + ACL_PASSWORD, "~*", "&*", "+@all"]
    tls = ["--tls-port", str(tls_port), "--tls-cert-file", str(folder / "server.pem"),
           "--tls-key-file", str(folder / "server.key"), "--tls-ca-cert-file", str(folder / "ca.pem"),
           "--tls-auth-clients", "no"]
    no_tls = None
    try:
        server = running(extra_args=common + tls)
    except RuntimeError as error:
        if "tls" not in str(error).lower():
            raise
        no_tls = "redis-server here was built without TLS support (it refuses --tls-port): " + str(error)[-300:]
        server = running(extra_args=common)
    quoted = urllib.parse.quote(ACL_PASSWORD, safe="")
    values = {"port": server.port, "tls_port": tls_port, "password": quoted, "socket": socket_path,
              "ca": urllib.parse.quote(str(folder / "ca.pem")), "other_ca": urllib.parse.quote(str(folder / "other-ca.pem"))}
    yield types.SimpleNamespace(server=server, no_tls=no_tls, url=lambda pattern: pattern.format(**values))
    server.close()


class TestTransports:
    """TLS (rediss://, the CA in the URL), ACL users and unix sockets, each through LiveCache."""

    @pytest.mark.parametrize("pattern", [
        "rediss://localhost:{tls_port}/0?ssl_ca_certs={ca}",
        "rediss://feeder:{password}@localhost:{tls_port}/0?ssl_ca_certs={ca}",
        "redis://feeder:{password}@127.0.0.1:{port}/0",
        "unix://{socket}?db=0",
        "unix://{socket}?db=0&username=feeder&password={password}",
    ], ids=["tls", "tls-acl-user", "acl-user", "unix", "unix-acl-user"])
    def test_reads_through(self, transports, feeder_for, pattern):
        if pattern.startswith("rediss") and transports.no_tls:
            pytest.skip(transports.no_tls)
        feeder = feeder_for(transports.server)
        feeder.flushall()
        feeder.push_bars("IF2401", BARS)
        feeder.set_snapshot("IF2401", {"last": 3.0, "ask": [3.1]})
        feeder.set_settlement({"IF2401": 3521.6})
        cache = LiveCache(transports.url(pattern))
        assert cache.get_current_bar("IF2401") == BARS[-1]
        assert cache.history("IF2401", 2) == BARS[1:]
        assert cache.get_snapshot("IF2401")["asks"] == [3.1]
        assert cache.get_settle_price("IF2401") == 3521.6
        shown = repr(cache)
        assert shown.startswith("<LiveCache " + pattern.split(":", 1)[0] + "://")
        assert ACL_PASSWORD not in shown and transports.url("{password}") not in shown

    @pytest.mark.parametrize("pattern, error, message", [
        ("rediss://feeder:{password}@localhost:{tls_port}/0?ssl_ca_certs={other_ca}", redis.ConnectionError,
         "certificate verify failed"),
        ("rediss://feeder:wrong{password}@localhost:{tls_port}/0?ssl_ca_certs={ca}", redis.AuthenticationError,
         "WRONGPASS|invalid"),
        ("redis://feeder:wrong{password}@127.0.0.1:{port}/0", redis.AuthenticationError, "WRONGPASS|invalid"),
        ("unix://{socket}.missing?db=0&username=feeder&password={password}", redis.ConnectionError,
         "No such file"),
    ], ids=["tls-wrong-ca", "tls-wrong-password", "acl-wrong-password", "unix-missing-socket"])
    def test_failures_are_clear_and_show_no_password(self, transports, pattern, error, message, caplog):
        if pattern.startswith("rediss") and transports.no_tls:
            pytest.skip(transports.no_tls)
        caplog.set_level(logging.DEBUG)
        cache = LiveCache(transports.url(pattern))
        # redis before 5.1 leaves the socket of a failed unix connect to the garbage collector.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ResourceWarning)
            with pytest.raises(error, match=message) as raised:
                cache.get_current_bar("IF2401")
            texts = [str(raised.value), repr(cache)] + [record.getMessage() for record in caplog.records]
            del raised
            gc.collect()
        secrets = (ACL_PASSWORD, transports.url("{password}"), "fe3d", "er@pw")
        assert not any(secret in text for text in texts for secret in secrets)


def test_redis_is_a_redis_client(redis_url):
    client = Redis.from_url(redis_url)
    assert isinstance(client, redis.client.Redis)
    assert client.ping() is True
