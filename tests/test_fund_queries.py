"""fund: published on import; phase guard and argument rules before the data service is asked;
arguments forwarded positionally to kovrac.fund."""

import inspect
import subprocess
import sys

import kovrac
import pytest
from corvex.const import EXECUTION_PHASE
from corvex.core.execution_context import ExecutionContext, PhaseError
from corvex.utils.arg_checker import ArgumentError

import corvex.api
from corvex_mod_mirexa_data import fund_queries
from corvex_mod_mirexa_data.fund_queries import VALID_NAV_FIELDS, fund

# public name -> (module function, arguments with defaults)
TABLE = {
    "all_instruments": ("_fund_all_instruments", "(date=None)"),
    "instruments": ("_fund_instruments", "(order_book_ids)"),
    "get_holdings": ("_fund_get_holdings", "(order_book_id, date=None)"),
    "get_asset_allocation": ("_fund_get_asset_allocation", "(order_book_id, date=None)"),
    "get_dividend": ("_fund_get_dividend", "(order_book_id)"),
    "get_split": ("_fund_get_split", "(order_book_id)"),
    "get_manager": ("_fund_get_manager", "(order_book_ids)"),
    "get_nav": ("_fund_get_nav", "(order_book_ids, start_date=None, end_date=None, fields=None)"),
    "get_ratings": ("_fund_get_ratings", "(order_book_id, date=None)"),
    "get_units_change": ("_fund_get_units_change", "(order_book_id, date=None)"),
}

# one valid call of each: (public name, args, kwargs, what the service receives positionally)
CALLS = [
    ("all_instruments", (), {}, (None,)),
    ("all_instruments", ("2024-01-08",), {}, ("2024-01-08",)),
    ("instruments", ("510050",), {}, ("510050",)),
    ("instruments", (["510050", "160105"],), {}, (["510050", "160105"],)),
    ("get_holdings", ("510050",), {"date": 20231231}, ("510050", 20231231)),
    ("get_asset_allocation", ("510050",), {}, ("510050", None)),
    ("get_dividend", (), {"order_book_id": "510050"}, ("510050",)),
    ("get_split", ("160105",), {}, ("160105",)),
    ("get_manager", (["510050"],), {}, (["510050"],)),
    ("get_nav", ("510050",), {"fields": "unit_net_value"}, ("510050", None, None, "unit_net_value")),
    ("get_nav", (["510050"], "2024-01-02", "2024-01-05", ["acc_net_value", "change_rate"]), {},
     (["510050"], "2024-01-02", "2024-01-05", ["acc_net_value", "change_rate"])),
    ("get_ratings", ("510050", "2023-06-30"), {}, ("510050", "2023-06-30")),
    ("get_units_change", ("510050",), {"date": None}, ("510050", None)),
]

BAD_ARGUMENTS = [
    ("all_instruments", ("not a date",), {}),
    ("instruments", (510050,), {}),
    ("instruments", (("510050",),), {}),        # a tuple is neither text nor list
    ("get_holdings", (["510050"],), {}),        # one id only
    ("get_holdings", ("510050", "2023-13-45"), {}),
    ("get_asset_allocation", (510050,), {}),
    ("get_dividend", (None,), {}),
    ("get_split", (["160105"],), {}),
    ("get_manager", (1,), {}),
    ("get_nav", ("510050",), {"fields": "close"}),
    ("get_nav", ("510050",), {"fields": ["unit_net_value", "open"]}),
    ("get_nav", ("510050", "yesterday"), {}),
    ("get_nav", ("510050", None, "never"), {}),
    ("get_ratings", (510050,), {}),
    ("get_units_change", ("510050", "no date"), {}),
]


@pytest.fixture
def service(monkeypatch):
    """Replaces every kovrac.fund function by a recorder answering ("answer", name)."""
    calls = []
    for name in TABLE:
        def record(*args, _name=name, **kwargs):
            calls.append((_name, args, kwargs))
            return ("answer", _name)
        monkeypatch.setattr(kovrac.fund, name, record)
    return calls


@pytest.fixture
def on_bar():
    with ExecutionContext(EXECUTION_PHASE.ON_BAR):
        yield


def test_published_namespace():
    assert corvex.api.strategy_api["fund"] is fund is corvex.api.fund
    assert isinstance(fund, type) and fund.__name__ == "fund"
    assert VALID_NAV_FIELDS == ["acc_net_value", "unit_net_value", "subscribe_status", "redeem_status", "change_rate"]
    for public, (module_function, signature) in TABLE.items():
        assert isinstance(vars(fund)[public], staticmethod)
        assert getattr(fund, public) is getattr(fund_queries, module_function)
        assert str(inspect.signature(getattr(fund, public))) == signature
        assert getattr(fund, public).__name__ == module_function
    assert {n for n in vars(fund) if not n.startswith("__")} == set(TABLE)


def test_importing_publishes_fund():
    code = ("import corvex.api; assert 'fund' not in corvex.api.strategy_api; "
            "import corvex_mod_mirexa_data.fund_queries as f; print(corvex.api.strategy_api['fund'] is f.fund)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "True"


@pytest.mark.parametrize("public, args, kwargs, forwarded", CALLS)
def test_arguments_are_forwarded_positionally(service, on_bar, public, args, kwargs, forwarded):
    assert getattr(fund, public)(*args, **kwargs) == ("answer", public)
    assert service == [(public, forwarded, {})]


@pytest.mark.parametrize("phase", [EXECUTION_PHASE.ON_INIT, EXECUTION_PHASE.BEFORE_TRADING, EXECUTION_PHASE.ON_BAR,
                                   EXECUTION_PHASE.AFTER_TRADING, EXECUTION_PHASE.SCHEDULED])
def test_allowed_phases(service, phase):
    with ExecutionContext(phase):
        for public, args, kwargs, _ in CALLS:
            getattr(fund, public)(*args, **kwargs)
    assert len(service) == len(CALLS)


@pytest.mark.parametrize("phase", [EXECUTION_PHASE.ON_TICK, EXECUTION_PHASE.OPEN_AUCTION, EXECUTION_PHASE.GLOBAL,
                                   EXECUTION_PHASE.FINALIZED])
def test_other_phases_are_rejected_before_the_service(service, phase):
    with ExecutionContext(phase):
        for public, args, kwargs, _ in CALLS:
            with pytest.raises(PhaseError):
                getattr(fund, public)(*args, **kwargs)
    assert service == []


def test_phase_is_checked_before_the_arguments(service):
    with ExecutionContext(EXECUTION_PHASE.ON_TICK), pytest.raises(PhaseError):
        fund.get_holdings(12345)


@pytest.mark.parametrize("public, args, kwargs", BAD_ARGUMENTS)
def test_bad_arguments_are_rejected_before_the_service(service, on_bar, public, args, kwargs):
    with pytest.raises(ArgumentError):
        getattr(fund, public)(*args, **kwargs)
    assert service == []


def test_service_errors_pass_unchanged(monkeypatch, on_bar):
    def refuse(order_book_id, date):
        raise LookupError("no ratings for " + order_book_id)

    monkeypatch.setattr(kovrac.fund, "get_ratings", refuse)
    with pytest.raises(LookupError, match="no ratings for 510050"):
        fund.get_ratings("510050")


def test_the_client_is_looked_up_at_call_time(monkeypatch, on_bar):
    class Client:
        class fund:
            @staticmethod
            def get_split(order_book_id):
                return "split of " + order_book_id

    monkeypatch.setattr(fund_queries, "kovrac", Client)
    assert fund.get_split("160105") == "split of 160105"


def test_real_client_answers(on_bar):
    assert list(fund.all_instruments()["order_book_id"]) == ["510050", "160105", "000311"]
    assert list(fund.get_nav("510050", "2024-01-02", "2024-01-05", "unit_net_value").columns) == ["unit_net_value"]


def test_module_surface():
    for name in ("kovrac", "export_as_api", "ExecutionContext", "EXECUTION_PHASE", "apply_rules", "verify_that"):
        assert hasattr(fund_queries, name)
    assert fund_queries.kovrac is kovrac
