"""Every client operation that the plug-in calls exists under the name it calls it by."""

import importlib

import pytest

NAMES = {
    "kovrac": ["all_instruments", "instruments", "get_trading_dates", "is_suspended", "is_st_stock", "_is_st_stock",
               "get_price", "get_dividend", "get_split", "get_share_transformation", "get_yield_curve",
               "future_commission_margin", "get_dominant_future", "get_open_auction_info", "get_trading_hours",
               "futures", "fund", "client", "share", "__version__", "vezir"],
    "kovrac.futures": ["get_trading_parameters", "get_dominant"],
    "kovrac.fund": ["all_instruments", "instruments", "get_holdings", "get_asset_allocation", "get_dividend",
                    "get_split", "get_manager", "get_nav", "get_ratings", "get_units_change"],
    "kovrac.client": ["get_client"],
    "kovrac.share.errors": ["PermissionDenied"],
}


@pytest.mark.parametrize("module_name", sorted(NAMES))
def test_module_offers_the_names_the_plugin_calls(module_name):
    module = importlib.import_module(module_name)
    assert [name for name in NAMES[module_name] if not hasattr(module, name)] == []


def test_client_object_executes_the_raw_tick_request():
    assert callable(importlib.import_module("kovrac.client").get_client().execute)
