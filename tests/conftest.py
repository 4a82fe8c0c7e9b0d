import pytest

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
