"""Trading accounts (cash only: this engine keeps no positions)."""
from corvex.const import DEFAULT_ACCOUNT_TYPE


class Account:
    def __init__(self, account_type, cash):
        self.type = DEFAULT_ACCOUNT_TYPE(account_type)
        self.cash = float(cash)

    def __repr__(self):
        return "Account({}, cash={})".format(self.type, self.cash)
