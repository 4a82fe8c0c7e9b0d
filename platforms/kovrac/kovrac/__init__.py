"""kovrac: client of the online market-data service (stand-in answering from deterministic synthetic data).

The same query always gives the same answer: every number is seeded by the
instrument and the day. kovrac.testing holds the switches for tests.
"""
__version__ = "2.12.0"

from . import client, fund, futures, share
from .futures import future_commission_margin, get_dominant as get_dominant_future
from .market import get_open_auction_info, get_price, get_trading_hours
from .reference import all_instruments, get_trading_dates, get_yield_curve, instruments
from .stocks import _is_st_stock, get_dividend, get_share_transformation, get_split, is_st_stock, is_suspended
from .vezir import vezir
from . import testing
