"""Base of the engine's data sources: the constants that data sources share."""
from corvex.const import INSTRUMENT_TYPE
from corvex.interface import AbstractDataSource


class BaseDataSource(AbstractDataSource):
    # The instrument types a data source keeps an instrument store for, in this order.
    DEFAULT_INS_TYPES = [
        INSTRUMENT_TYPE.CS, INSTRUMENT_TYPE.FUTURE, INSTRUMENT_TYPE.ETF, INSTRUMENT_TYPE.LOF,
        INSTRUMENT_TYPE.INDX, INSTRUMENT_TYPE.FUND, INSTRUMENT_TYPE.OPTION, INSTRUMENT_TYPE.CONVERTIBLE,
    ]
    # The fields of the bar a data source gives for the opening call auction.
    OPEN_AUCTION_BAR_FIELDS = ["datetime", "open", "limit_up", "limit_down", "volume", "total_turnover"]
