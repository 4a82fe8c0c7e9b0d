"""LiveCache through its Python interface against a real redis-server: argument names, the class
and instance attributes that form the keys, and the module attributes it follows."""

import json
import math

import numpy as np
import pytest
import redis
import simplejson

from corvex_mod_mirexa_data import live_cache
from corvex_mod_mirexa_data.live_cache import LiveCache, Redis
from redis_process import running

TICKS = [{"datetime": 20240105093000500 + 3000 * i, "last": 10.0 + i} for i in range(3)]


@pytest.fixture
def feeder(redis_server, redis_url):
    return redis_server.client()


def push(feeder, key, objects):
    feeder.rpush(key, *[json.dumps(o) for o in objects])


def test_module_names():
    assert live_cache.np is np and live_cache.json is simplejson and live_cache.redis is redis
    assert issubclass(Redis, redis.client.Redis)
    assert (LiveCache.snapshot_prefix, LiveCache.tick_prefix) == ("snapshot:", "tick_")


def test_construction_sends_nothing():
    down = running()
    port = down.port
    down.close()
    cache = LiveCache(redis_url="redis://127.0.0.1:{}/0".format(port))
    assert type(cache._redis) is Redis
    with pytest.raises(redis.ConnectionError):
        cache.get_current_bar("000001.XSHE")


def test_readers_by_keyword(feeder, redis_url):
    cache = LiveCache(redis_url)
    push(feeder, "IF2401", [{"datetime": 20240105093100}, {"datetime": 20240105093200}])
    push(feeder, "tick_IF2401", TICKS)
    feeder.set("snapshot:IF2401", json.dumps({"last": 3.0, "bid": [2.9]}))
    feeder.hset("settlement", "IF2401", "3521.6")
    assert cache.get_current_bar(order_book_id="IF2401") == {"datetime": 20240105093200}
    assert cache.history(order_book_id="IF2401", bar_count=1) == [{"datetime": 20240105093200}]
    assert cache.history_ticks(order_book_id="IF2401", count=5) == TICKS
    assert cache.history_ticks("IF2401", 1) == TICKS[-1:]
    assert cache.get_snapshot(order_book_id="IF2401")["bids"] == [2.9]
    price = cache.get_settle_price(order_book_id="IF2401")
    assert type(price) is float and price == 3521.6
    assert math.isnan(cache.get_settle_price("IF2402"))


def test_key_prefixes_are_read_when_called(feeder, redis_url, monkeypatch):
    cache = LiveCache(redis_url)
    feeder.set("snap/IF2401", json.dumps({"last": 1.0}))
    push(feeder, "t:IF2401", TICKS)
    monkeypatch.setattr(LiveCache, "snapshot_prefix", "snap/")
    assert cache.get_snapshot("IF2401")["last"] == 1.0
    cache.tick_prefix = "t:"
    assert cache.history_ticks("IF2401", 0) == TICKS


def test_client_class_is_the_module_attribute(redis_url, monkeypatch):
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


def test_nothing_is_written(feeder, redis_url):
    cache = LiveCache(redis_url)
    push(feeder, "IF2401", [{"datetime": 20240105093100}])
    feeder.set("snapshot:IF2401", json.dumps({"last": 3.0}))
    feeder.config_resetstat()
    cache.get_current_bar("IF2401")
    cache.history("IF2401", 0)
    cache.history_ticks("IF2401", 3)
    cache.get_snapshot("IF2401")
    cache.get_settle_price("IF2401")
    commands = {name.split("_", 1)[1] for name in feeder.info("commandstats")}
    assert commands <= {"lindex", "lrange", "get", "hget", "config|resetstat", "info", "hello", "client|setinfo"}
    assert feeder.lrange("IF2401", 0, -1) == [json.dumps({"datetime": 20240105093100}).encode()]
