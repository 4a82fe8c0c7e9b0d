"""Minute-bar record layouts of the HDF5 bundle, per instrument type."""

import numpy as np

_PRICE_FIELDS = [
    ("datetime", np.uint64),
    ("open", np.float64),
    ("high", np.float64),
    ("low", np.float64),
    ("close", np.float64),
    ("volume", np.float64),
    ("total_turnover", np.float64),
]

_STOCK = np.dtype(_PRICE_FIELDS)
_INDEX = np.dtype(_PRICE_FIELDS)
_FUND = np.dtype(_PRICE_FIELDS)
_FUTURE = np.dtype(_PRICE_FIELDS + [("open_interest", np.float64), ("trading_date", np.uint32)])

# instrument type (the host's `type` text of an instrument) -> minute-bar record type;
# dtype[field] gives the element type of a field
DTYPE_MAP = {
    "CS": _STOCK,
    "INDX": _INDEX,
    "ETF": _FUND,
    "LOF": _FUND,
    "Fund": _FUND,
    "Future": _FUTURE,
}
