"""The price board of bar-driven runs: prices from the current bars of the environment."""
from corvex.environment import Environment
from corvex.interface import AbstractPriceBoard

NAN = float("nan")


class BarDictPriceBoard(AbstractPriceBoard):
    def __init__(self):
        self._env = Environment.get_instance()

    def get_last_price(self, order_book_id):
        return self._env.get_bar(order_book_id).last

    def get_limit_up(self, order_book_id):
        return self._env.get_bar(order_book_id).limit_up

    def get_limit_down(self, order_book_id):
        return self._env.get_bar(order_book_id).limit_down

    def get_a1(self, order_book_id):
        return NAN

    def get_b1(self, order_book_id):
        return NAN
