"""The demo's tick strategy: a breakout of the last price over the range of the ticks before it.

Each instrument buys a fixed amount when a tick's last price rises above the highest of the
WINDOW ticks before it, and sells what it holds when it falls below their lowest; everything is
sold from CLOSE_ALL on. Only ticks inside SESSIONS count: the paper-trading event source does not
deliver ticks outside an instrument's trading hours, nor those of stocks from 14:57 to 15:00
(the closing auction), while a backtest reads every tick of the bundle. Prices are compared at
four decimals, the precision at which the bundle keeps tick prices.
"""
import datetime
from collections import deque

WINDOW = 40
AMOUNTS: dict = {}  # order_book_id -> amount of one buy; set by the demo
SESSIONS = ((datetime.time(9, 31), datetime.time(11, 30)), (datetime.time(13, 1), datetime.time(14, 56)))
CLOSE_ALL = datetime.time(10, 25)


def init(context):
    context.amounts = dict(AMOUNTS)
    context.prices = {order_book_id: deque(maxlen=WINDOW) for order_book_id in context.amounts}
    subscribe(list(context.amounts))


def handle_tick(context, tick):
    order_book_id = tick.order_book_id
    clock = tick.datetime.time()
    if order_book_id not in context.prices or not any(start <= clock <= end for start, end in SESSIONS):
        return
    positions = context.portfolio.positions
    held = positions[order_book_id].quantity if order_book_id in positions else 0
    if clock >= CLOSE_ALL:
        if held:
            order_shares(order_book_id, -held)
        return
    price = round(tick.last, 4)
    window = context.prices[order_book_id]
    if len(window) == WINDOW:
        if price > max(window) and held == 0:
            order_shares(order_book_id, context.amounts[order_book_id])
        elif price < min(window) and held > 0:
            order_shares(order_book_id, -held)
    window.append(price)
