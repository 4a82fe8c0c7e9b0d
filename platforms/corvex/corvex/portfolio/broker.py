"""Market orders filled at once at the price board's last price.

An order passes, in this order: a known instrument, an account for its type,
the frontend validators of the environment, a usable last price (not NaN, not
None, above zero), no short sale of a stock, enough cash. The first check that
fails rejects it; the reason is logged to the user and kept in the order's
``message``. There is no commission, slippage or volume limit.
"""
import math

from corvex.const import INSTRUMENT_TYPE, ORDER_STATUS, SIDE
from corvex.model.order import Order
from corvex.portfolio.account import Trade
from corvex.utils.logger import user_system_log


def usable_price(price):
    return price is not None and not math.isnan(price) and price > 0


def _reject(order, reason):
    order.status = ORDER_STATUS.REJECTED
    order.message = reason
    user_system_log.warning("order rejected: %s", reason)
    return order


def _check_fill(account, instrument, order, price):
    """The reason why ``order`` cannot be filled at ``price`` from ``account``, or None."""
    order_book_id = instrument.order_book_id
    if order.side == SIDE.SELL and instrument.type != INSTRUMENT_TYPE.FUTURE:
        held = account.quantity_of(order_book_id)
        if order.quantity > held:
            return "cannot sell {} of {}: the account holds {}".format(order.quantity, order_book_id, held)
    if order.side == SIDE.BUY:
        value = order.quantity * price * instrument.contract_multiplier
        if value > account.cash:
            return "not enough cash for {} of {} at {}: needs {:.2f}, has {:.2f}".format(
                order.quantity, order_book_id, price, value, account.cash)
    return None


def submit_order(env, order_book_id, quantity):
    """Buy (``quantity`` > 0) or sell (< 0) at the last price now; returns the Order, filled or rejected."""
    side = SIDE.BUY if quantity > 0 else SIDE.SELL
    order = Order(order_book_id, abs(quantity), side, datetime=env.calendar_dt)
    instrument = env.data_proxy.instrument(order_book_id)
    if instrument is None:
        return _reject(order, "unknown instrument {!r}".format(order_book_id))
    account = env.portfolio.account_for(instrument)
    if account is None:
        return _reject(order, "no account trades {} ({}): add one to base.accounts".format(
            order_book_id, instrument.type))
    reason = env.validate_submission(order, account)
    if reason is not None:
        return _reject(order, reason)
    price = env.price_board.get_last_price(order_book_id)
    if not usable_price(price):
        return _reject(order, "no price for {} at {}: the price board answers {}".format(
            order_book_id, env.calendar_dt, price))
    price = float(price)
    reason = _check_fill(account, instrument, order, price)
    if reason is not None:
        return _reject(order, reason)
    value = order.quantity * price * instrument.contract_multiplier
    trade = Trade(order.order_id, env.calendar_dt, order_book_id, side, order.quantity, price, value)
    account.apply_trade(trade, instrument.contract_multiplier)
    env.portfolio.trades.append(trade)
    order.status = ORDER_STATUS.FILLED
    order.filled_price = price
    return order


def target_quantity(env, instrument, percent, price):
    """The position, in whole round lots (towards zero), worth ``percent`` of the portfolio's value at ``price``."""
    lot = instrument.round_lot or 1
    value_per_lot = price * instrument.contract_multiplier * lot
    return math.trunc(percent * env.portfolio.total_value / value_per_lot) * lot


def submit_target_percent(env, order_book_id, percent):
    """Trade towards a position worth ``percent`` of the portfolio; None when no order is needed or possible."""
    instrument = env.data_proxy.instrument(order_book_id)
    if instrument is None:
        user_system_log.warning("order rejected: unknown instrument %r", order_book_id)
        return None
    price = env.price_board.get_last_price(order_book_id)
    if not usable_price(price):
        user_system_log.warning("order rejected: no price for %s at %s: the price board answers %s",
                                order_book_id, env.calendar_dt, price)
        return None
    price = float(price)
    account = env.portfolio.account_for(instrument)
    position = None if account is None else account.positions.get(order_book_id)
    held = 0
    if position is not None:
        position.last_price = price  # the portfolio's value at the price the order will get
        held = position.quantity
    delta = target_quantity(env, instrument, percent, price) - held
    return submit_order(env, order_book_id, delta) if delta != 0 else None
