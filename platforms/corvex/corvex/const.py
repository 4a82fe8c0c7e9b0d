"""Enumerations shared by the engine and its mods.

Every enumeration is a ``StrEnum``: a member equals (and hashes like) its text
value, so values read from configuration files, data services or instrument
tables compare equal to the members without conversion.
"""
from enum import StrEnum


class RUN_TYPE(StrEnum):
    BACKTEST = "b"
    PAPER_TRADING = "p"
    LIVE_TRADING = "r"


class DEFAULT_ACCOUNT_TYPE(StrEnum):
    STOCK = "STOCK"
    FUTURE = "FUTURE"


class COMMISSION_TYPE(StrEnum):
    BY_MONEY = "BY_MONEY"
    BY_VOLUME = "BY_VOLUME"


class INSTRUMENT_TYPE(StrEnum):
    """Values are the ``type`` texts of instrument records."""
    CS = "CS"
    FUTURE = "Future"
    OPTION = "Option"
    ETF = "ETF"
    LOF = "LOF"
    INDX = "INDX"
    FUND = "Fund"
    CONVERTIBLE = "Convertible"


class TRADING_CALENDAR_TYPE(StrEnum):
    EXCHANGE = "EXCHANGE"


class ALGO(StrEnum):
    VWAP = "VWAP"
    TWAP = "TWAP"


class EXECUTION_PHASE(StrEnum):
    GLOBAL = "[global]"
    ON_INIT = "[init]"
    BEFORE_TRADING = "[before_trading]"
    OPEN_AUCTION = "[open_auction]"
    ON_BAR = "[handle_bar]"
    ON_TICK = "[handle_tick]"
    AFTER_TRADING = "[after_trading]"
    SCHEDULED = "[scheduled]"
    FINALIZED = "[finalized]"


class SIDE(StrEnum):
    BUY = "BUY"
    SELL = "SELL"


class ORDER_TYPE(StrEnum):
    MARKET = "MARKET"
    LIMIT = "LIMIT"


class ORDER_STATUS(StrEnum):
    PENDING_NEW = "PENDING_NEW"
    FILLED = "FILLED"
    REJECTED = "REJECTED"
