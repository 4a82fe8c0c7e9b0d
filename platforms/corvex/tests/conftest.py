import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from corvex.environment import Environment

from corvex_fakes import FakeDataSource


@pytest.fixture
def env():
    Environment.reset()
    environment = Environment({"base": {"start_date": "2024-01-02", "end_date": "2024-01-05", "frequency": "1m"}})
    environment.set_data_source(FakeDataSource())
    yield environment
    Environment.reset()


class RedisServer:
    """A real redis-server without persistence on a free loopback port, in a temporary folder."""

    def __init__(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self._dir = tempfile.mkdtemp(prefix="redis-")
        binary = shutil.which("redis-server")
        if binary is None:
            raise RuntimeError("redis-server is not installed; install it (apt-get install redis-server)")
        self._process = subprocess.Popen(
            [binary, "--port", str(self.port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
             "--dir", self._dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            if self._process.poll() is not None:
                raise RuntimeError("redis-server exited at start-up (port {})".format(self.port))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("redis-server did not accept connections on port {}".format(self.port))
                time.sleep(0.02)

    @property
    def url(self):
        return "redis://127.0.0.1:{}/0".format(self.port)

    def close(self):
        self._process.terminate()
        self._process.wait(timeout=10)
        shutil.rmtree(self._dir, ignore_errors=True)


@pytest.fixture(scope="session")
def redis_server():
    server = RedisServer()
    yield server
    server.close()


@pytest.fixture
def redis_client(redis_server):
    """A client of the session's redis-server, whose database is emptied for each test."""
    import redis

    client = redis.Redis.from_url(redis_server.url)
    client.flushall()
    yield client
    client.close()
