import pytest

import kovrac
from kovrac.share.errors import PermissionDenied


@pytest.mark.parametrize("data_set, query", [
    ("open_auction", lambda: kovrac.get_open_auction_info("000001.XSHE", "2024-06-03", "2024-06-03", ["volume"])),
    ("futures_trading_parameters", lambda: kovrac.futures.get_trading_parameters("A2401")),
])
def test_denied_data_sets_raise_until_reset(data_set, query):
    kovrac.testing.deny_permission(data_set)
    with pytest.raises(PermissionDenied):
        query()
    kovrac.testing.reset()
    assert query() is not None


def test_share_transformation_can_be_missing():
    kovrac.testing.remove_share_transformation()
    with pytest.raises(AttributeError):
        kovrac.get_share_transformation("000003.XSHE")
    kovrac.testing.reset()
    assert kovrac.get_share_transformation("000003.XSHE") is not None


def test_raw_channel_can_fail():
    kovrac.testing.break_raw_channel()
    with pytest.raises(ConnectionError):
        kovrac.client.get_client().execute("get_tickbar", "A2409", 20240603, 20240603, ["last"], "cn")
    kovrac.testing.reset()
    assert kovrac.client.get_client().execute("get_tickbar", "A2409", 20240603, 20240603, ["last"], "cn")


def test_version_override():
    kovrac.testing.set_version("2.11.0")
    assert kovrac.__version__ == "2.11.0"
    kovrac.testing.reset()
    assert kovrac.__version__ == "2.12.0"


def test_unknown_data_set_is_rejected():
    with pytest.raises(ValueError, match="unknown data set"):
        kovrac.testing.deny_permission("ticks")
