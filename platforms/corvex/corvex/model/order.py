"""Orders as mods and validators see them."""
import itertools

from corvex.const import ORDER_STATUS, ORDER_TYPE, SIDE

_order_ids = itertools.count(1)


class Order:
    """An order of ``quantity`` of ``order_book_id``; a limit order when ``price`` is given, else a market order.

    ``status`` starts as PENDING_NEW; the runner's broker sets FILLED (with
    ``filled_price``) or REJECTED (with the reason in ``message``).
    """

    def __init__(self, order_book_id, quantity, side, price=None, datetime=None):
        if quantity <= 0:
            raise ValueError("order quantity must be positive, got {}".format(quantity))
        self.order_id = next(_order_ids)
        self.order_book_id = order_book_id
        self.quantity = quantity
        self.side = SIDE(side)
        self.price = price
        self.type = ORDER_TYPE.MARKET if price is None else ORDER_TYPE.LIMIT
        self.datetime = datetime
        self.status = ORDER_STATUS.PENDING_NEW
        self.filled_price = None
        self.message = ""

    def __repr__(self):
        return "Order(order_id={}, {} {} {} {}{}, {})".format(
            self.order_id, self.side, self.quantity, self.order_book_id, self.type,
            "" if self.price is None else " @ {}".format(self.price), self.status)
