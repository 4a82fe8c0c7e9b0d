"""The demo's minute strategy: a crossing of two moving averages of today's minute closes.

Each instrument buys a fixed amount when the fast average of its minute closes crosses above the
slow one, and sells what it holds when it crosses below; everything is sold at 14:50, so each day
starts flat. The closes come from history_bars, which the backtest answers from the bundle and
paper trading from the live cache: both runs see the same closes and take the same decisions.
Amounts are fixed, so a decision does not depend on the price it is filled at.
"""
import datetime

FAST, SLOW = 5, 15
AMOUNTS: dict = {}  # order_book_id -> amount of one buy; set by the demo (stocks: 1000 shares, futures: 1 lot)
CLOSE_ALL = datetime.time(14, 50)


def init(context):
    context.amounts = dict(AMOUNTS)
    subscribe(list(context.amounts))


def _crossing(order_book_id, today):
    bars = history_bars(order_book_id, SLOW + 1, "1m", ["datetime", "close"])
    if bars is None or len(bars) < SLOW + 1 or int(bars["datetime"][0]) // 1000000 != today:
        return 0  # not yet SLOW + 1 bars today
    closes = bars["close"]
    before = closes[-FAST - 1:-1].mean() - closes[-SLOW - 1:-1].mean()
    now = closes[-FAST:].mean() - closes[-SLOW:].mean()
    return 1 if before <= 0 < now else -1 if before >= 0 > now else 0


def handle_bar(context, bar_dict):
    today = int(context.now.strftime("%Y%m%d"))
    positions = context.portfolio.positions
    for order_book_id, amount in context.amounts.items():
        held = positions[order_book_id].quantity if order_book_id in positions else 0
        if context.now.time() >= CLOSE_ALL:
            if held:
                order_shares(order_book_id, -held)
            continue
        signal = _crossing(order_book_id, today)
        if signal > 0 and held == 0:
            order_shares(order_book_id, amount)
        elif signal < 0 and held > 0:
            order_shares(order_book_id, -held)
