"""Synthetic prices: day tables per instrument, minute bars and ticks per instrument-day.

Day prices are a mean-reverting random walk of the log price seeded by the
instrument (futures of one product share the product's walk). A day's minute
bars are a bridge from the day's open to its close, seeded by instrument and
day, that touches the day's high and low; its volumes add up to the day's
volume. Ticks (every 3 seconds) follow each minute bar from its open to its
close. All prices are unadjusted and on the tick grid; adjustment factors are
kept beside them.
"""
import functools
from dataclasses import dataclass

import numpy as np

from . import _corporate, _dates, _universe
from ._seed import rng_for

TICKS_PER_MINUTE = 20
_EQUITY_TURNOVER = {"CS": 8e8, "INDX": 4e11, "ETF": 1.5e9, "LOF": 2e7}
_NANOS_PER_MINUTE = 60_000_000_000


@dataclass(frozen=True)
class DayTable:
    first: int  # calendar position of row 0
    columns: dict  # name -> array, one row per listed day
    traded: np.ndarray  # listed and not suspended
    factors: np.ndarray  # cumulative price-adjustment factor

    def row(self, pos):
        """Row of calendar position `pos`, or None when the instrument did not trade that day."""
        row = pos - self.first
        if 0 <= row < len(self.traded) and self.traded[row]:
            return row
        return None


def on_grid(values, tick):
    return np.round(np.round(values / tick) * tick, 6)


def mean_reverting_walk(rng, n, persistence, volatility):
    noise = rng.normal(0.0, volatility, n)
    walk = np.empty(n)
    level = 0.0
    for i in range(n):
        level = persistence * level + noise[i]
        walk[i] = level
    return walk


def _candles(rng, closes):
    """Open, high and low around smooth closes: a gap from the previous close and two wicks."""
    n = len(closes)
    previous = np.concatenate([closes[:1], closes[:-1]])
    opens = previous * np.exp(rng.normal(0.0, 0.006, n))
    highs = np.maximum(opens, closes) * np.exp(np.abs(rng.normal(0.0, 0.008, n)))
    lows = np.minimum(opens, closes) * np.exp(-np.abs(rng.normal(0.0, 0.008, n)))
    return previous, opens, highs, lows


def _freeze(columns):
    for values in columns.values():
        values.setflags(write=False)
    return columns


def _equity_table(instrument):
    oid = instrument.order_book_id
    first, end = _universe.life(instrument)
    n = max(end - first, 0)
    rng = rng_for(oid, "daily")
    level = _universe.PRICE_LEVELS[oid]
    closes = level * np.exp(mean_reverting_walk(rng, n, 0.995, 0.016))
    previous, opens, highs, lows = _candles(rng, closes)
    factors = _corporate.adjustment_factors(oid, first, closes)
    tick = instrument.tick_size()
    prev_close = on_grid(previous / factors, tick)
    limit_ratio = np.where(_corporate.st_mask(oid)[first:end], 0.05, 0.10)
    limit_up = on_grid(prev_close * (1 + limit_ratio), tick)
    limit_down = on_grid(prev_close * (1 - limit_ratio), tick)
    o, h, l, c = (np.clip(on_grid(x / factors, tick), limit_down, limit_up) for x in (opens, highs, lows, closes))
    lot = instrument.round_lot
    volume = np.floor(_EQUITY_TURNOVER[instrument.type] / level * np.exp(rng.normal(0.0, 0.35, n)) / lot) * lot
    columns = {
        "open": o, "high": h, "low": l, "close": c, "prev_close": prev_close,
        "volume": volume, "total_turnover": np.round(volume * (o + h + l + c) / 4, 2),
        "limit_up": limit_up, "limit_down": limit_down, "num_trades": np.round(volume / lot / 20),
        "auction_volume": np.floor(volume * rng.uniform(0.005, 0.02, n) / lot) * lot,
        "auction_reported": rng.random(n) >= 0.05,
    }
    traded = ~_corporate.suspended_mask(oid)[first:end]
    return DayTable(first, _freeze(columns), traded, factors)


@functools.lru_cache(maxsize=None)
def _product_walk(symbol):
    product = _universe.PRODUCTS[symbol]
    walk = mean_reverting_walk(rng_for(symbol, "product"), len(_dates.TRADING_DAYS), 0.997, 0.012)
    return product.price_level * np.exp(walk)


def _contract_table(instrument, product):
    oid = instrument.order_book_id
    first, end = _universe.life(instrument)
    n = end - first
    rng = rng_for(oid, "daily")
    closes = _product_walk(product.symbol)[first:end] * np.exp(rng.normal(0.0, 0.01))
    _, opens, highs, lows = _candles(rng, closes)
    tick = product.tick_size
    settlement = on_grid((highs + lows + 2 * closes) / 4, tick)
    prev_settlement = np.concatenate([on_grid(opens[:1], tick), settlement[:-1]])
    limit_up = on_grid(prev_settlement * (1 + product.limit_ratio), tick)
    limit_down = on_grid(prev_settlement * (1 - product.limit_ratio), tick)
    o, h, l, c = (np.clip(on_grid(x, tick), limit_down, limit_up) for x in (opens, highs, lows, closes))
    hump = 0.05 + np.sin(np.pi * (np.arange(n) + 0.5) / n) ** 2  # trading peaks mid-life
    volume = np.round(product.volume_level * hump * np.exp(rng.normal(0.0, 0.3, n)))
    columns = {
        "open": o, "high": h, "low": l, "close": c,
        "prev_close": np.concatenate([c[:1], c[:-1]]),
        "volume": volume,
        "total_turnover": np.round(volume * (o + h + l + c) / 4 * product.multiplier, 2),
        "open_interest": np.round(2 * product.volume_level * hump ** 0.7 * np.exp(rng.normal(0.0, 0.05, n))),
        "settlement": settlement, "prev_settlement": prev_settlement,
        "limit_up": limit_up, "limit_down": limit_down,
        "auction_volume": np.round(volume * rng.uniform(0.002, 0.01, n)),
        "auction_reported": rng.random(n) >= 0.05,
    }
    return DayTable(first, _freeze(columns), np.ones(n, dtype=bool), np.ones(n))


def _continuous_table(instrument):
    """Rows of the dominant contract of each day."""
    first, _ = _universe.life(instrument)
    contracts = _universe.CONTRACTS[instrument.underlying_symbol]
    end = _dates.position(contracts[-1].roll)
    positions = np.arange(first, end)
    dominant = _universe.dominant_at(instrument.underlying_symbol, positions)
    columns = {}
    for contract in contracts:
        rows = np.flatnonzero(dominant == contract.order_book_id)
        if not len(rows):
            continue
        table = day_table(contract.order_book_id)
        source = positions[rows] - table.first
        for name, values in table.columns.items():
            columns.setdefault(name, np.zeros(len(positions), dtype=values.dtype))[rows] = values[source]
    return DayTable(first, _freeze(columns), np.ones(len(positions), dtype=bool), np.ones(len(positions)))


@functools.lru_cache(maxsize=None)
def day_table(order_book_id):
    instrument = _universe.require(order_book_id)
    if _universe.is_continuous(instrument):
        return _continuous_table(instrument)
    product = _universe.product_of(instrument)
    if product is not None:
        return _contract_table(instrument, product)
    return _equity_table(instrument)


@functools.lru_cache(maxsize=None)
def session_minutes(trading_hours):
    """Bar end times of a trading-hours text, as minutes after midnight: (night part, day part).

    A range starting at 20:00 or later is the night session, held on the
    evening before the trading day; a range across midnight continues past 1440.
    """
    night, day = [], []
    for text in trading_hours.split(","):
        start, end = (int(t[:2]) * 60 + int(t[3:]) for t in text.split("-"))
        if end < start:
            end += 1440
        (night if start >= 20 * 60 else day).append(np.arange(start, end + 1))
    return tuple(np.concatenate(part) if part else np.empty(0, dtype=int) for part in (night, day))


def bar_times(instrument, pos):
    """Minute-bar end times of trading day `pos` (datetime64[ns]), the night session first.

    There is no night session after a break of more than a weekend.
    """
    night, day = session_minutes(instrument.trading_hours)
    day_start = _dates.TRADING_DAYS[pos].astype("datetime64[m]")
    parts = [day_start + day]
    if len(night) and pos > 0:
        evening = _dates.TRADING_DAYS[pos - 1].astype("datetime64[m]")
        if (day_start - evening) <= np.timedelta64(3, "D"):
            parts.insert(0, evening + night)
    return np.concatenate(parts).astype("datetime64[ns]")


def _bridge(rng, first, last, low, high, n, tick):
    """n closes walking from `first` to exactly `last`, inside [low, high], on the tick grid."""
    steps = np.cumsum(rng.normal(0.0, 1.0, n))
    share = np.arange(1, n + 1) / n
    spread = (high - low) / (2 * np.sqrt(n))
    closes = np.clip(on_grid(first + (last - first) * share + (steps - share * steps[-1]) * spread, tick), low, high)
    closes[-1] = last
    return closes, spread


def _of_dominant(day_data, instrument, pos):
    """A continuous contract's data of day `pos`: its dominant contract's, or None without one."""
    contract = _universe.dominant_at(instrument.underlying_symbol, [pos])[0]
    return day_data(contract, pos) if contract else None


@functools.lru_cache(maxsize=1024)
def minute_day(order_book_id, pos):
    """One-minute bars of trading day `pos` as a dict of read-only arrays, or None without trading."""
    instrument = _universe.require(order_book_id)
    if _universe.is_continuous(instrument):
        return _of_dominant(minute_day, instrument, pos)
    table = day_table(order_book_id)
    row = table.row(pos)
    if row is None:
        return None
    columns = table.columns
    o, h, l, c = (columns[name][row] for name in ("open", "high", "low", "close"))
    times = bar_times(instrument, pos)
    n = len(times)
    tick = instrument.tick_size()
    rng = rng_for(order_book_id, _dates.day_of(pos), "1m")
    closes, spread = _bridge(rng, o, c, l, h, n, tick)
    opens = np.concatenate([[o], closes[:-1]])
    wicks = np.abs(rng.normal(0.0, 0.5, (2, n))) * spread
    highs = np.clip(on_grid(np.maximum(opens, closes) + wicks[0], tick), l, h)
    lows = np.clip(on_grid(np.minimum(opens, closes) - wicks[1], tick), l, h)
    highs[np.argmax(highs)] = h
    lows[np.argmin(lows)] = l
    share = np.arange(1, n + 1) / n
    weights = (1 + 8 * (share - 0.5) ** 2) * rng.gamma(4.0, 1.0, n)  # busy open and close
    lot = instrument.round_lot
    volume = rng.multinomial(int(columns["volume"][row] // lot), weights / weights.sum()) * float(lot)
    multiplier = getattr(instrument, "contract_multiplier", 1.0)
    bars = {
        "datetime": times, "open": opens, "high": highs, "low": lows, "close": closes, "volume": volume,
        "total_turnover": np.round(volume * (opens + highs + lows + closes) / 4 * multiplier, 2),
    }
    if "open_interest" in columns:
        previous = columns["open_interest"][row - 1] if row else columns["open_interest"][row]
        interest = np.round(previous + (columns["open_interest"][row] - previous) * share)
        bars["open_interest"] = interest
        bars["trading_date"] = np.full(n, _dates.TRADING_DAYS[pos].astype("datetime64[ns]"))
    return _freeze(bars)


@functools.lru_cache(maxsize=16)
def tick_day(order_book_id, pos):
    """Ticks of trading day `pos` (every 3 seconds, at .500 for futures) as a dict of arrays, or None."""
    instrument = _universe.require(order_book_id)
    if _universe.is_continuous(instrument):
        return _of_dominant(tick_day, instrument, pos)
    bars = minute_day(order_book_id, pos)
    if bars is None:
        return None
    table = day_table(order_book_id)
    row = table.row(pos)
    tick = instrument.tick_size()
    rng = rng_for(order_book_id, _dates.day_of(pos), "tick")
    n, k = len(bars["close"]), TICKS_PER_MINUTE
    share = np.arange(1, k + 1) / k
    opens, closes = bars["open"][:, None], bars["close"][:, None]
    path = opens + (closes - opens) * share + rng.normal(0.0, 2 * tick, (n, k))
    last = np.clip(on_grid(path, tick), bars["low"][:, None], bars["high"][:, None])
    last[:, -1] = bars["close"]
    last = last.ravel()
    lot = instrument.round_lot
    per_tick = np.floor(bars["volume"] / k / lot) * lot
    tick_volume = np.repeat(per_tick, k)
    tick_volume[k - 1::k] += bars["volume"] - per_tick * k
    multiplier = getattr(instrument, "contract_multiplier", 1.0)
    offsets = np.arange(1, k + 1) * 3_000_000_000 - _NANOS_PER_MINUTE
    if instrument.type == "Future":
        offsets -= 500_000_000
    ticks = {
        "datetime": (bars["datetime"][:, None] + offsets.astype("timedelta64[ns]")).ravel(),
        "open": np.full(n * k, table.columns["open"][row]),
        "last": last,
        "high": np.maximum.accumulate(np.maximum(last, table.columns["open"][row])),
        "low": np.minimum.accumulate(np.minimum(last, table.columns["open"][row])),
        "prev_close": np.full(n * k, table.columns["prev_close"][row]),
        "limit_up": np.full(n * k, table.columns["limit_up"][row]),
        "limit_down": np.full(n * k, table.columns["limit_down"][row]),
        "volume": np.cumsum(tick_volume),
        "total_turnover": np.round(np.cumsum(tick_volume * last * multiplier), 2),
        "open_interest": np.repeat(bars["open_interest"], k) if "open_interest" in bars else np.zeros(n * k),
    }
    if "trading_date" in bars:
        ticks["trading_date"] = np.repeat(bars["trading_date"], k)
    for level in range(1, 6):
        ticks[f"a{level}"] = on_grid(last + level * tick, tick)
        ticks[f"b{level}"] = on_grid(last - (level - 1) * tick, tick)
    for level in range(1, 6):
        for side in "ab":
            ticks[f"{side}{level}_v"] = rng.integers(1, 60, n * k) * float(lot)
    return _freeze(ticks)
