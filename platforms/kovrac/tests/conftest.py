import pytest

import kovrac


@pytest.fixture(autouse=True)
def kovrac_defaults():
    yield
    kovrac.testing.reset()
