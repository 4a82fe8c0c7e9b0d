import json

import pytest
import redis

from redis_process import running


@pytest.fixture(scope="session")
def redis_server():
    """One real redis-server for the whole session; tests that stop it must start it again."""
    server = running()
    yield server
    server.close()


@pytest.fixture
def redis_url(redis_server):
    """The server's URL, with an empty database for each test."""
    if not redis_server.running:
        redis_server.start()
    redis_server.flush()
    return redis_server.url


class CacheFeeder(redis.Redis):
    """A plain redis-py client that writes the live cache as the outside feeder does: bars under
    the bare order_book_id, ticks under "tick_<id>", snapshots under "snapshot:<id>", settlement
    prices in the "settlement" hash; objects as JSON texts, lists oldest first."""

    def push_bars(self, order_book_id, bars):
        self.rpush(order_book_id, *[json.dumps(bar) for bar in bars])

    def push_ticks(self, order_book_id, ticks):
        self.rpush("tick_" + order_book_id, *[json.dumps(tick) for tick in ticks])

    def set_snapshot(self, order_book_id, snapshot):
        self.set("snapshot:" + order_book_id, json.dumps(snapshot))

    def set_settlement(self, prices):
        """`prices`: order_book_id -> price (written as decimal text)."""
        self.hset("settlement", mapping={key: str(price) for key, price in prices.items()})


@pytest.fixture
def feeder_for():
    """feeder_for(server) -> a CacheFeeder on a redis_process server (closed after the test)."""
    clients = []

    def make(server):
        clients.append(CacheFeeder(host="127.0.0.1", port=server.port, password=server.password))
        return clients[-1]

    yield make
    for client in clients:
        client.close()


@pytest.fixture
def feeder(redis_server, redis_url, feeder_for):
    """A CacheFeeder on the session's server, whose database is empty at the start of the test."""
    return feeder_for(redis_server)


@pytest.fixture
def gens():
    """Generators to close at the end of the test, so no subscription outlives it."""
    opened = []
    yield opened
    for gen in opened:
        gen.close()
