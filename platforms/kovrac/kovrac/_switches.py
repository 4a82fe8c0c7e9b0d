"""State of the test switches (see kovrac.testing); the data functions consult it."""
from .share.errors import PermissionDenied

DATA_SETS = ("open_auction", "futures_trading_parameters")

denied = set()
raw_channel_broken = False


def check_permission(data_set):
    if data_set in denied:
        raise PermissionDenied(f"this account has no permission for the data set {data_set!r}")
