"""Trading accounts: cash, positions and the trades that made them.

Accounting is deliberately plain: trades pay or receive their full value
(quantity × price × contract multiplier, no margin, no commission, no
slippage), so a position's market value is its signed quantity times its last
price times its multiplier, and the account's total value is its cash plus the
market values. A futures position may be short (negative quantity); a stock
position may not.
"""
import math
from dataclasses import dataclass

from corvex.const import DEFAULT_ACCOUNT_TYPE, SIDE


@dataclass(frozen=True)
class Trade:
    order_id: int
    datetime: object
    order_book_id: str
    side: SIDE
    quantity: float
    price: float
    value: float  # quantity × price × multiplier, always positive


class Position:
    def __init__(self, order_book_id, multiplier=1.0):
        self.order_book_id = order_book_id
        self.multiplier = float(multiplier)
        self.quantity = 0
        self.avg_price = 0.0
        self.last_price = float("nan")

    @property
    def market_value(self):
        # A position not priced yet counts at its cost, never as NaN.
        price = self.avg_price if math.isnan(self.last_price) else self.last_price
        return self.quantity * price * self.multiplier

    def __repr__(self):
        return "Position({}, quantity={}, avg_price={}, last_price={})".format(
            self.order_book_id, self.quantity, self.avg_price, self.last_price)


class Account:
    def __init__(self, account_type, cash):
        self.type = DEFAULT_ACCOUNT_TYPE(account_type)
        self.cash = float(cash)
        self.starting_cash = self.cash
        self.positions = {}
        self.trades = []

    @property
    def market_value(self):
        return sum(p.market_value for p in self.positions.values())

    @property
    def total_value(self):
        return self.cash + self.market_value

    def quantity_of(self, order_book_id):
        position = self.positions.get(order_book_id)
        return 0 if position is None else position.quantity

    def apply_trade(self, trade, multiplier=1.0):
        """Book ``trade``: cash moves by its value, the position by its quantity (and is dropped at zero)."""
        position = self.positions.get(trade.order_book_id)
        if position is None:
            position = self.positions[trade.order_book_id] = Position(trade.order_book_id, multiplier)
        signed = trade.quantity if trade.side == SIDE.BUY else -trade.quantity
        new_quantity = position.quantity + signed
        if new_quantity == 0:
            del self.positions[trade.order_book_id]
        elif position.quantity == 0 or (position.quantity > 0) != (new_quantity > 0):
            position.avg_price = trade.price  # opened, or turned from long to short (or back)
        elif abs(new_quantity) > abs(position.quantity):
            position.avg_price = ((position.avg_price * abs(position.quantity) + trade.price * trade.quantity)
                                  / abs(new_quantity))
        position.quantity = new_quantity
        position.last_price = trade.price
        self.cash += -trade.value if trade.side == SIDE.BUY else trade.value
        self.trades.append(trade)

    def mark(self, price_of):
        """Mark every position at ``price_of(order_book_id)``; a NaN or missing price keeps the previous mark."""
        for position in self.positions.values():
            price = price_of(position.order_book_id)
            if price is not None and not math.isnan(price):
                position.last_price = float(price)

    def __repr__(self):
        return "Account({}, cash={})".format(self.type, self.cash)
