"""The run's accounts, one per configured account type, and the equity curve they make."""
from corvex.const import DEFAULT_ACCOUNT_TYPE, INSTRUMENT_TYPE
from corvex.portfolio.account import Account


class Portfolio:
    def __init__(self, accounts):
        """``accounts``: mapping account type ("STOCK", "FUTURE") → starting cash, as in ``base.accounts``."""
        self.accounts = {DEFAULT_ACCOUNT_TYPE(t): Account(t, cash) for t, cash in (accounts or {}).items()}
        self.trades = []
        self.equity_curve = []  # (date-time, total value), one point per mark

    @property
    def starting_value(self):
        return sum(a.starting_cash for a in self.accounts.values())

    @property
    def cash(self):
        return sum(a.cash for a in self.accounts.values())

    @property
    def market_value(self):
        return sum(a.market_value for a in self.accounts.values())

    @property
    def total_value(self):
        return self.cash + self.market_value

    @property
    def positions(self):
        """order_book_id → position, over all accounts."""
        return {k: p for a in self.accounts.values() for k, p in a.positions.items()}

    def account_for(self, instrument):
        """The account that trades ``instrument`` (futures: FUTURE, anything else: STOCK), or None."""
        is_future = instrument.type == INSTRUMENT_TYPE.FUTURE
        return self.accounts.get(DEFAULT_ACCOUNT_TYPE.FUTURE if is_future else DEFAULT_ACCOUNT_TYPE.STOCK)

    def record(self, dt):
        """Add the current total value to the equity curve (replacing a point of the same time)."""
        if self.equity_curve and self.equity_curve[-1][0] == dt:
            self.equity_curve.pop()
        self.equity_curve.append((dt, self.total_value))

    def mark(self, price_of, dt):
        """Mark all positions at ``price_of(order_book_id)`` and record the value at ``dt``."""
        for account in self.accounts.values():
            account.mark(price_of)
        self.record(dt)
