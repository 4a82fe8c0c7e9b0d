"""The functions every strategy gets; importing this module publishes them.

Orders are market orders filled at once at the price board's last price
(``corvex.portfolio.broker``); they may be placed in open_auction, handle_bar,
handle_tick and scheduled functions.
"""
import math
import numbers

from corvex.api import export_as_api, register_api
from corvex.const import EXECUTION_PHASE
from corvex.core.execution_context import ExecutionContext
from corvex.environment import Environment
from corvex.portfolio import broker
from corvex.utils.logger import user_log, user_system_log

_ORDER_PHASES = (EXECUTION_PHASE.OPEN_AUCTION, EXECUTION_PHASE.ON_BAR, EXECUTION_PHASE.ON_TICK,
                 EXECUTION_PHASE.SCHEDULED)

register_api("logger", user_log)


@export_as_api
def subscribe(order_book_ids):
    """Add instruments to the universe (one order_book_id or a list)."""
    env = Environment.get_instance()
    added = {order_book_ids} if isinstance(order_book_ids, str) else set(order_book_ids)
    env.update_universe(env.get_universe() | added)


@export_as_api
def unsubscribe(order_book_ids):
    env = Environment.get_instance()
    removed = {order_book_ids} if isinstance(order_book_ids, str) else set(order_book_ids)
    env.update_universe(env.get_universe() - removed)


@export_as_api
def instruments(order_book_ids):
    return Environment.get_instance().data_proxy.instruments(order_book_ids)


@export_as_api
def history_bars(order_book_id, bar_count, frequency, fields=None, skip_suspended=True, include_now=False,
                 adjust_type="pre"):
    """The last ``bar_count`` bars up to the current time, as the data source gives them."""
    env = Environment.get_instance()
    return env.data_proxy.history_bars(order_book_id, bar_count, frequency, fields, env.calendar_dt,
                                       skip_suspended=skip_suspended, include_now=include_now,
                                       adjust_type=adjust_type)


@export_as_api
def current_snapshot(order_book_id):
    env = Environment.get_instance()
    return env.data_proxy.current_snapshot(order_book_id, env.config.base.frequency, env.calendar_dt)


def _price_board():
    board = Environment.get_instance().price_board
    if board is None:
        raise RuntimeError("no price board is installed for this run")
    return board


@export_as_api
def get_last_price(order_book_id):
    """The price board's last price of ``order_book_id`` (NaN when it has none)."""
    return _price_board().get_last_price(order_book_id)


@export_as_api
def get_limit_up(order_book_id):
    return _price_board().get_limit_up(order_book_id)


@export_as_api
def get_limit_down(order_book_id):
    return _price_board().get_limit_down(order_book_id)


@export_as_api
def get_a1(order_book_id):
    """Best ask price, as the price board gives it."""
    return _price_board().get_a1(order_book_id)


@export_as_api
def get_b1(order_book_id):
    """Best bid price, as the price board gives it."""
    return _price_board().get_b1(order_book_id)


def _portfolio(env):
    if env.portfolio is None:
        raise RuntimeError("orders need the runner's portfolio: run the strategy with corvex.runner.run")
    return env.portfolio


@export_as_api
@ExecutionContext.enforce_phase(*_ORDER_PHASES)
def order_shares(order_book_id, amount):
    """Buy ``amount`` (> 0) or sell (< 0) of ``order_book_id`` at the last price.

    Returns the ``Order``, FILLED or REJECTED (reason in ``message``, also
    logged); None for an amount of 0. Amounts are not rounded to lots.
    """
    if not isinstance(amount, numbers.Real) or isinstance(amount, bool) or not float(amount).is_integer():
        raise ValueError("order_shares of {}: amount must be a whole number, got {!r}".format(order_book_id, amount))
    env = Environment.get_instance()
    _portfolio(env)
    if amount == 0:
        user_system_log.warning("order of 0 shares of %s ignored", order_book_id)
        return None
    return broker.submit_order(env, order_book_id, int(amount))


@export_as_api
@ExecutionContext.enforce_phase(*_ORDER_PHASES)
def order_target_percent(order_book_id, percent):
    """Trade ``order_book_id`` to a position worth ``percent`` of the portfolio's total value.

    ``percent`` is a fraction (0.5 for half; 0 closes the position; negative
    for a short futures position). The target is rounded towards zero to whole
    round lots at the last price. Returns the ``Order`` as ``order_shares``
    does, or None when no order is needed or no price is known (logged).
    """
    if not isinstance(percent, numbers.Real) or isinstance(percent, bool) or not math.isfinite(percent):
        raise ValueError("order_target_percent of {}: percent must be a finite number, got {!r}"
                         .format(order_book_id, percent))
    env = Environment.get_instance()
    _portfolio(env)
    return broker.submit_target_percent(env, order_book_id, percent)
