"""A small market for the tests: a calendar around the new year 2024, four instruments, bars by hand."""
import pandas as pd

from corvex.const import TRADING_CALENDAR_TYPE
from corvex.data.base_data_source.data_source import BaseDataSource
from corvex.data.base_data_source.storages import InstrumentStore
from corvex.model.instrument import Instrument

# Around the new year 2024: Monday 1 January is a holiday.
TRADING_DATES = pd.DatetimeIndex([
    "2023-12-27", "2023-12-28", "2023-12-29",
    "2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05",
    "2024-01-08", "2024-01-09", "2024-01-10", "2024-01-11", "2024-01-12",
])

INSTRUMENTS = [
    {"order_book_id": "000001.XSHE", "symbol": "平安银行", "type": "CS", "exchange": "XSHE",
     "listed_date": "1991-04-03", "de_listed_date": "0000-00-00", "round_lot": 100},
    {"order_book_id": "RB2405", "symbol": "螺纹钢2405", "type": "Future", "exchange": "SHFE",
     "underlying_symbol": "RB", "contract_multiplier": 10.0,
     "trading_hours": "21:01-23:00,09:01-10:15,10:31-11:30,13:31-15:00"},
    {"order_book_id": "AU2406", "symbol": "黄金2406", "type": "Future", "exchange": "SHFE",
     "underlying_symbol": "AU", "trading_hours": "21:01-02:30,09:01-10:15,10:31-11:30,13:31-15:00"},
    {"order_book_id": "IF2401", "symbol": "IF2401", "type": "Future", "exchange": "CFFEX",
     "underlying_symbol": "IF", "trading_hours": "09:31-11:30,13:01-15:00"},
]


class FakeDataSource(BaseDataSource):
    """Instruments and calendar above; bars from a dictionary (order_book_id, dt) → record."""

    def __init__(self, bars=None):
        instruments = [Instrument(d) for d in INSTRUMENTS]
        self._stores = {t: InstrumentStore(instruments, t) for t in self.DEFAULT_INS_TYPES}
        self.bars = bars or {}

    def get_instruments(self, id_or_syms=None, types=None):
        for store in self._stores.values():
            yield from store.get_instruments(id_or_syms)

    def get_trading_calendars(self):
        return {TRADING_CALENDAR_TYPE.EXCHANGE: TRADING_DATES}

    def get_bar(self, instrument, dt, frequency):
        return self.bars.get((instrument.order_book_id, dt))
