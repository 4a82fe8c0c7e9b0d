"""The synthetic universe: stocks, an index, two funds and three futures products.

Dated futures contracts are generated from their product's rules (delivery
months, listing lead, last trading day, roll day of the dominant contract);
each product also has a continuous contract, its symbol followed by "88".
"""
import calendar
import datetime
from dataclasses import dataclass

import numpy as np

from . import _dates

NOT_DELISTED = "2099-12-31"
EQUITY_HOURS = "09:31-11:30,13:01-15:00"
COMMODITY_DAY_HOURS = "09:01-10:15,10:31-11:30,13:31-15:00"


class Instrument:
    """A client instrument: every field is a plain attribute, so `vars(instrument)` holds the fields only."""

    def __init__(self, fields):
        self.__dict__.update(fields)

    def tick_size(self):
        return TICK_SIZES[self.order_book_id]

    def __repr__(self):
        return f"Instrument(order_book_id={self.order_book_id!r}, symbol={self.symbol!r}, type={self.type!r})"


@dataclass(frozen=True)
class Product:
    symbol: str
    name: str
    exchange: str
    kind: str  # "Commodity" or "Index"
    delivery_months: tuple
    first_delivery: tuple  # (year, month)
    last_delivery: tuple
    listing_lead_months: int
    last_trading_rule: str  # "15th" or "third_friday"
    roll_months_before: int  # the next contract takes over this many months before delivery …
    roll_day: int  # … on this day of that month
    tick_size: float
    multiplier: float
    price_level: float
    volume_level: float  # lots a day at the height of a contract's life
    night_end: str  # end of the night session, "" when there is none
    day_hours: str
    margin_ratio: float
    commission_type: str
    open_commission: float
    close_commission: float
    close_commission_today: float
    limit_ratio: float

    @property
    def trading_hours(self):
        night = f"21:01-{self.night_end}," if self.night_end else ""
        return night + self.day_hours


PRODUCTS = {
    p.symbol: p
    for p in (
        Product(
            symbol="A", name="Soy A", exchange="DCE", kind="Commodity", delivery_months=(1, 5, 9),
            first_delivery=(2010, 1), last_delivery=(2030, 9), listing_lead_months=12,
            last_trading_rule="15th", roll_months_before=1, roll_day=1, tick_size=1.0, multiplier=10.0,
            price_level=4500.0, volume_level=200000.0, night_end="23:00", day_hours=COMMODITY_DAY_HOURS,
            margin_ratio=0.12, commission_type="by_volume", open_commission=2.0, close_commission=2.0,
            close_commission_today=2.0, limit_ratio=0.06,
        ),
        Product(
            symbol="AU", name="Gold", exchange="SHFE", kind="Commodity", delivery_months=(6, 12),
            first_delivery=(2010, 6), last_delivery=(2030, 12), listing_lead_months=12,
            last_trading_rule="15th", roll_months_before=1, roll_day=1, tick_size=0.02, multiplier=1000.0,
            price_level=450.0, volume_level=100000.0, night_end="02:30", day_hours=COMMODITY_DAY_HOURS,
            margin_ratio=0.08, commission_type="by_volume", open_commission=10.0, close_commission=10.0,
            close_commission_today=0.0, limit_ratio=0.06,
        ),
        Product(
            symbol="IF", name="Index 300", exchange="CFFEX", kind="Index", delivery_months=tuple(range(1, 13)),
            first_delivery=(2010, 4), last_delivery=(2030, 12), listing_lead_months=2,
            last_trading_rule="third_friday", roll_months_before=0, roll_day=10, tick_size=0.2,
            multiplier=300.0, price_level=4000.0, volume_level=100000.0, night_end="", day_hours=EQUITY_HOURS,
            margin_ratio=0.12, commission_type="by_money", open_commission=0.000023,
            close_commission=0.000023, close_commission_today=0.00023, limit_ratio=0.10,
        ),
    )
}

# order_book_id, symbol, type, exchange, listed, de-listed, board, price level, special type
_EQUITIES = (
    ("000001.XSHE", "Alpha Bank", "CS", "XSHE", "1991-04-03", None, "MainBoard", 12.0, "Normal"),
    ("000002.XSHE", "Beta Estate", "CS", "XSHE", "1991-01-29", None, "MainBoard", 18.0, "Normal"),
    ("000003.XSHE", "Gamma Holdings", "CS", "XSHE", "1991-07-03", "2018-12-27", "MainBoard", 8.0, "Normal"),
    ("000004.XSHE", "ST Delta", "CS", "XSHE", "1990-12-01", None, "MainBoard", 4.0, "ST"),
    ("600000.XSHG", "Epsilon Bank", "CS", "XSHG", "1999-11-10", None, "MainBoard", 10.0, "Normal"),
    ("600005.XSHG", "Zeta Steel", "CS", "XSHG", "1999-07-28", None, "MainBoard", 5.0, "Normal"),
    ("600519.XSHG", "Eta Spirits", "CS", "XSHG", "2001-08-27", None, "MainBoard", 1500.0, "Normal"),
    ("300999.XSHE", "Theta Robotics", "CS", "XSHE", "2030-07-01", None, "GEM", 25.0, "Normal"),
    ("000001.XSHG", "Composite Index", "INDX", "XSHG", "1991-07-15", None, "", 3000.0, "Normal"),
    ("510050.XSHG", "Index 50 ETF", "ETF", "XSHG", "2005-02-23", None, "", 2.5, "Normal"),
    ("160105.XSHE", "Iota Growth LOF", "LOF", "XSHE", "2005-03-07", None, "", 1.2, "Normal"),
)
_EQUITY_TICK_SIZES = {"CS": 0.01, "INDX": 0.01, "ETF": 0.001, "LOF": 0.001}
_EQUITY_ROUND_LOTS = {"CS": 100, "INDX": 1, "ETF": 100, "LOF": 100}

PRICE_LEVELS = {}
TICK_SIZES = {}


def _status(de_listed_date):
    return "Delisted" if de_listed_date < _dates.today().isoformat() else "Active"


def _equities():
    for oid, symbol, kind, exchange, listed, de_listed, board, level, special in _EQUITIES:
        de_listed = de_listed or NOT_DELISTED
        PRICE_LEVELS[oid] = level
        TICK_SIZES[oid] = _EQUITY_TICK_SIZES[kind]
        yield Instrument({
            "order_book_id": oid, "symbol": symbol, "abbrev_symbol": symbol.replace(" ", "").upper()[:6],
            "type": kind, "exchange": exchange, "listed_date": listed, "de_listed_date": de_listed,
            "round_lot": _EQUITY_ROUND_LOTS[kind], "board_type": board, "status": _status(de_listed),
            "special_type": special, "market_tplus": 1, "trading_hours": EQUITY_HOURS,
        })


def _shift_month(year, month, months):
    index = year * 12 + month - 1 + months
    return index // 12, index % 12 + 1


def _last_trading_day(product, year, month):
    if product.last_trading_rule == "15th":
        return _dates.trading_day_on_or_after(datetime.date(year, month, 15))
    fridays = [week[calendar.FRIDAY] for week in calendar.monthcalendar(year, month) if week[calendar.FRIDAY]]
    return _dates.trading_day_on_or_after(datetime.date(year, month, fridays[2]))


def _deliveries(product):
    year, month = product.first_delivery
    while (year, month) <= product.last_delivery:
        if month in product.delivery_months:
            yield year, month
        year, month = _shift_month(year, month, 1)


@dataclass(frozen=True)
class Contract:
    order_book_id: str
    listed: datetime.date
    last_day: datetime.date
    roll: datetime.date  # the first day on which the next contract is dominant


CONTRACTS = {}


def _futures(product):
    contracts = []
    for year, month in _deliveries(product):
        oid = f"{product.symbol}{year % 100:02d}{month:02d}"
        listing_year, listing_month = _shift_month(year, month, -product.listing_lead_months)
        listed = _dates.trading_day_on_or_after(datetime.date(listing_year, listing_month, 1))
        roll_year, roll_month = _shift_month(year, month, -product.roll_months_before)
        roll = _dates.trading_day_on_or_after(datetime.date(roll_year, roll_month, product.roll_day))
        contracts.append(Contract(oid, listed, _last_trading_day(product, year, month), roll))
    CONTRACTS[product.symbol] = contracts
    common = {
        "type": "Future", "exchange": product.exchange, "underlying_symbol": product.symbol,
        "contract_multiplier": product.multiplier, "margin_rate": product.margin_ratio, "round_lot": 1,
        "board_type": "", "special_type": "Normal", "market_tplus": 0, "product": product.kind,
        "trading_hours": product.trading_hours,
    }
    for c in contracts:
        TICK_SIZES[c.order_book_id] = product.tick_size
        yield Instrument({
            "order_book_id": c.order_book_id, "symbol": f"{product.name} {c.order_book_id[len(product.symbol):]}",
            "listed_date": c.listed.isoformat(), "de_listed_date": c.last_day.isoformat(),
            "maturity_date": c.last_day.isoformat(), "status": _status(c.last_day.isoformat()),
            "trading_code": c.order_book_id.lower(), **common,
        })
    continuous = product.symbol + "88"
    TICK_SIZES[continuous] = product.tick_size
    yield Instrument({
        "order_book_id": continuous, "symbol": f"{product.name} continuous",
        "listed_date": contracts[0].listed.isoformat(), "de_listed_date": NOT_DELISTED,
        "maturity_date": NOT_DELISTED, "status": "Active", "trading_code": continuous.lower(), **common,
    })


INSTRUMENTS = {i.order_book_id: i for i in _equities()}
for _product in PRODUCTS.values():
    INSTRUMENTS.update((i.order_book_id, i) for i in _futures(_product))


def require(order_book_id):
    """The instrument of `order_book_id`; ValueError when the universe does not know it."""
    instrument = INSTRUMENTS.get(order_book_id) if isinstance(order_book_id, str) else None
    if instrument is None:
        raise ValueError(f"unknown order_book_id {order_book_id!r}; all_instruments() lists the known ones")
    return instrument


def product_of(instrument):
    return PRODUCTS.get(getattr(instrument, "underlying_symbol", None))


def is_continuous(instrument):
    return instrument.type == "Future" and instrument.order_book_id.endswith("88")


def life(instrument):
    """Calendar positions [first, end) of the days on which the instrument is listed."""
    return _dates.position(instrument.listed_date), _dates.position(instrument.de_listed_date, side="right")


def dominant_at(symbol, positions):
    """Dominant contract id of each calendar position, "" where the product has none."""
    contracts = CONTRACTS[symbol]
    rolls = np.array([_dates.position(c.roll) for c in contracts])
    index = np.searchsorted(rolls, positions, side="right")
    ids = np.array([c.order_book_id for c in contracts] + [""], dtype=object)
    result = ids[index]
    result[np.asarray(positions) < _dates.position(contracts[0].listed)] = ""
    return result


def listed_positions(instrument, start=None, end=None):
    """Calendar positions of the instrument's listed days from `start` to `end` (None: unbounded), up to today."""
    first, stop = life(instrument)
    stop = min(stop, _dates.data_end())
    if start is not None:
        first = max(first, _dates.position(start))
    if end is not None:
        stop = min(stop, _dates.position(end, side="right"))
    return np.arange(first, max(first, stop))
