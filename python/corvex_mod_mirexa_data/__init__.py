"""Market-data plug-in of the Corvex engine: HDF5 bundles for backtests, a Redis live cache
for paper trading, and the online data service for history and reference data.

The engine loads the plug-in through ``load_mod()`` and merges the user's ``mod.mirexa_data``
configuration section over ``__config__``.
"""

__config__ = {
    # Folder of the HDF5 minute-bar files (one <order_book_id>.h5 per instrument, at any depth).
    # None: "<data_bundle_path>/h5/minbar".
    "h5_minbar_path": None,
    # Folder of the HDF5 tick files (one <order_book_id>.h5 per instrument).
    # None: "<data_bundle_path>/ticks".
    "h5_tick_path": None,
    # Where backtests read ticks: "h5" (the tick files) or "kovrac" (the online data service).
    "tick_type": "h5",
    # Redis server of the live cache, for paper trading.
    "redis_url": "redis://127.0.0.1:6379/0",
    "priority": 200,
}


def load_mod():
    from .mod import MirexaDataMod

    return MirexaDataMod()
