"""`vezir`, the query helper that the plug-in publishes to strategies: short forms of common questions."""
from . import _dates
from .market import get_price


class Vezir:
    def history(self, order_book_id, count, field="close", end_date=None):
        """The last `count` daily values of `field` up to `end_date` (default today), as a date-indexed Series."""
        end = _dates.today() if end_date is None else _dates.to_date(end_date)
        end_pos = _dates.position(end, side="right")
        start = _dates.day_of(max(end_pos - count, 0))
        bars = get_price(order_book_id, start, end, "1d", fields=[field])
        return None if bars is None else bars[field].droplevel(0).iloc[-count:]

    def latest_close(self, order_book_id, date=None):
        """Close of the latest day that traded among the 30 trading days up to `date` (default today), or None."""
        closes = self.history(order_book_id, 30, "close", date)
        return None if closes is None or closes.empty else float(closes.iloc[-1])


vezir = Vezir()
