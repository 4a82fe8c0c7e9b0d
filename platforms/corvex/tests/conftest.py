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
