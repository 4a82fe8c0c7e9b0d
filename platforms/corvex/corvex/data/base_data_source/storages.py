"""Building blocks of data sources: instrument tables, the futures parameter record, HDF5 files."""
import os
from collections import namedtuple
from contextlib import contextmanager

import h5py

FuturesTradingParameters = namedtuple("FuturesTradingParameters", [
    "close_commission_ratio", "close_commission_today_ratio", "commission_type",
    "open_commission_ratio", "long_margin_ratio", "short_margin_ratio",
])


class InstrumentStore:
    """The instruments of one type, found by order_book_id or by symbol."""

    def __init__(self, instruments, instrument_type):
        self._instrument_type = instrument_type
        self._instruments = {i.order_book_id: i for i in instruments if i.type == instrument_type}
        self._sym_id_map = {i.symbol: i.order_book_id for i in self._instruments.values() if i.symbol}

    @property
    def instrument_type(self):
        return self._instrument_type

    @property
    def all_id_and_syms(self):
        """Every order_book_id, then every symbol, of the store."""
        return list(self._instruments) + list(self._sym_id_map)

    def get_instruments(self, id_or_syms):
        """The instruments named by ``id_or_syms`` (unknown names are skipped), or all when None."""
        if id_or_syms is None:
            yield from self._instruments.values()
            return
        for id_or_sym in id_or_syms:
            order_book_id = id_or_sym if id_or_sym in self._instruments else self._sym_id_map.get(id_or_sym)
            if order_book_id is not None:
                yield self._instruments[order_book_id]


@contextmanager
def h5_file(path, mode="r"):
    """An open ``h5py.File`` for the duration of the block, closed afterwards."""
    if mode == "r" and not os.path.isfile(path):
        raise FileNotFoundError("HDF5 file {} does not exist: check the data path or update the bundle".format(path))
    h5 = h5py.File(path, mode)
    try:
        yield h5
    finally:
        h5.close()
