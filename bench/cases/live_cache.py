"""Live cache: one reader call is one command on a real redis-server (loopback).

What ours adds to each command (the one resend's bookkeeping, the overall deadline of the
attempt, decoding) is set against the straightforward way: a plain redis-py client sending the
same command and simplejson.loads on the reply. "current bar" is one small object per call;
"history 240" decodes 240 bars per call.
"""

import json
from types import SimpleNamespace

import simplejson

from cases import Case, redis_server

STOCK = "000001.XSHE"
BARS = [{"datetime": 20240105093100 + i * 100, "trading_date": 20240105, "open": 10.0 + i * 0.01,
         "high": 10.05 + i * 0.01, "low": 9.95 + i * 0.01, "close": 10.01 + i * 0.01, "volume": 100.0 + i,
         "total_turnover": 1000.0 * i} for i in range(240)]


def setup():
    import redis

    from corvex_mod_mirexa_data.live_cache import LiveCache

    server = redis_server()
    client = server.client()
    client.rpush(STOCK, *[json.dumps(bar) for bar in BARS])
    return SimpleNamespace(server=server, cache=LiveCache(server.url), plain=redis.Redis.from_url(server.url))


def teardown(state):
    state.server.close()


def _current_bar(state):
    return simplejson.loads(state.plain.execute_command("LINDEX", STOCK, -1).decode())


def _history(state):
    return [simplejson.loads(text.decode()) for text in state.plain.execute_command("LRANGE", STOCK, -240, -1)]


def _check(ours, reference):
    def check(state):
        assert ours(state) == reference(state)

    return check


def _ours_current(state):
    return state.cache.get_current_bar(STOCK)


def _ours_history(state):
    return state.cache.history(STOCK, 240)


CASES = [
    Case("live_cache.get_current_bar", setup, _ours_current, _current_bar, target=1.0,
         check=_check(_ours_current, _current_bar), teardown=teardown),
    Case("live_cache.history (240 bars)", setup, _ours_history, _history, target=1.5,
         check=_check(_ours_history, _history), teardown=teardown),
]
