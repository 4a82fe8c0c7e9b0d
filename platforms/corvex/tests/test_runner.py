import datetime
import json
import os
import subprocess
import sys
import types
from pathlib import Path

import pytest

import corvex.runner
from corvex.__main__ import main
from corvex.analysis import max_drawdown
from corvex.const import ORDER_STATUS, SIDE
from corvex.data.bar_dict_price_board import BarDictPriceBoard
from corvex.runner import StrategyError, run

from corvex_fakes import FakeDataSource

TESTS = Path(__file__).resolve().parent
STOCK = "000001.XSHE"
FUTURE = "RB2405"

# A mod of the test market: the fake data source, and the price board of the node's "prices"
# (order_book_id → trading date → last price; NaN on other dates) or, without one, the host's.
# Day bars (close only) come from the node's "bars" in the same shape.
MARKET_MOD = '''
import datetime

from corvex.api import register_api
from corvex.core.events import EVENT
from corvex.interface import AbstractMod, AbstractPriceBoard

from corvex_fakes import FakeDataSource

NAN = float("nan")


def _by_date(table):
    return {obid: {str(day): float(price) for day, price in days.items()} for obid, days in (table or {}).items()}


class TablePriceBoard(AbstractPriceBoard):
    def __init__(self, env, prices):
        self._env = env
        self._prices = _by_date(prices)

    def get_last_price(self, order_book_id):
        return self._prices.get(order_book_id, {}).get(str(self._env.trading_dt.date()), NAN)

    def get_limit_up(self, order_book_id):
        return NAN

    def get_limit_down(self, order_book_id):
        return NAN

    def get_a1(self, order_book_id):
        return NAN

    def get_b1(self, order_book_id):
        return NAN


class TickSource(FakeDataSource):
    """Ticks from the node's "ticks": order_book_id → trading date → [[datetime number, last], ...]."""

    def __init__(self, bars, ticks):
        super().__init__(bars)
        self._ticks = {obid: {str(day): rows for day, rows in days.items()} for obid, days in ticks.items()}

    def get_ticks(self, order_book_id, date):
        rows = self._ticks.get(order_book_id, {}).get(str(date), [])
        return [{"datetime": dt, "last": last} for dt, last in rows]


class LastTickBoard(TablePriceBoard):
    """The last price of the newest tick of each instrument."""

    def __init__(self, env):
        super().__init__(env, {})
        self._last = {}
        env.event_bus.prepend_listener(EVENT.TICK, self._on_tick)

    def _on_tick(self, event):
        self._last[event.tick.order_book_id] = event.tick.last

    def get_last_price(self, order_book_id):
        return self._last.get(order_book_id, NAN)


class MarketMod(AbstractMod):
    def start_up(self, env, mod_config):
        bars = {(obid, datetime.datetime.fromisoformat(day + " 15:00")): {"close": close}
                for obid, days in _by_date(mod_config.get("bars")).items() for day, close in days.items()}
        env.set_data_source(TickSource(bars, mod_config.get("ticks") or {}))
        if mod_config.get("prices") is not None:
            env.price_board = TablePriceBoard(env, mod_config["prices"])
        if mod_config.get("tick_board"):
            env.price_board = LastTickBoard(env)
        register_api("vezir", "the client object")
        torn_down.clear()

    def tear_down(self, success, exception=None):
        torn_down.append((success, exception))


torn_down = []


def load_mod():
    return MarketMod()
'''

FUND_MODULE = '''
from corvex import export_as_api


@export_as_api
class fund:
    pass
'''

# Prices of the four trading days of the backtest below.
PRICES = {STOCK: {"2024-01-02": 10.0, "2024-01-03": 12.0, "2024-01-04": 9.0, "2024-01-05": 11.0}}


@pytest.fixture
def market(tmp_path, monkeypatch):
    """The market mod importable as corvex_mod_market (from a folder that a subprocess can use too)."""
    folder = tmp_path / "mods"
    folder.mkdir()
    (folder / "corvex_mod_market.py").write_text(MARKET_MOD, encoding="utf-8")
    monkeypatch.syspath_prepend(str(folder))
    monkeypatch.delitem(sys.modules, "corvex_mod_market", raising=False)
    yield folder
    sys.modules.pop("corvex_mod_market", None)


def backtest_config(prices=PRICES, accounts=None, **base):
    config = {"base": {"start_date": "2024-01-02", "end_date": "2024-01-05", "frequency": "1d",
                       "accounts": accounts or {"STOCK": 100000}, "progress_bar": False, **base},
              "mod": {"market": {"prices": prices}}}
    return config


def strategy_of(**handlers):
    """A strategy whose handle_bar runs handlers[trading date text](context) on that date."""
    def handle_bar(context, bar_dict):
        action = handlers.get(str(context.now.date()))
        if action is not None:
            context.orders.append(action(context))

    def init(context):
        context.orders = []
        strategy_of.context = context

    return {"init": init, "handle_bar": handle_bar}


def api(name):
    return corvex.api.strategy_api[name]


def test_orders_fill_at_the_last_price_and_the_summary_follows_the_equity_curve(market, tmp_path):
    strategy = strategy_of(**{"2024-01-02": lambda c: api("order_shares")(STOCK, 1000),
                              "2024-01-04": lambda c: api("order_shares")(STOCK, -400)})
    summary = run(backtest_config(chart_path=str(tmp_path / "out" / "equity.png")), strategy)

    context = strategy_of.context
    buy, sell = context.orders
    assert (buy.status, buy.filled_price, sell.status, sell.filled_price) == (ORDER_STATUS.FILLED, 10.0,
                                                                            ORDER_STATUS.FILLED, 9.0)
    portfolio = context.portfolio
    assert [(t.side, t.quantity, t.price) for t in portfolio.trades] == [(SIDE.BUY, 1000, 10.0), (SIDE.SELL, 400, 9.0)]
    assert portfolio.cash == 100000 - 10000 + 3600
    assert portfolio.positions[STOCK].quantity == 600
    # day values: 100000 (bought at 10), 102000 (at 12), 99000 (at 9, 400 sold), 100200 (600 at 11)
    daily = [value for dt, value in portfolio.equity_curve if dt.time() == datetime.time(15, 30)]
    assert daily == [100000, 102000, 99000, 100200]
    assert summary["trades"] == 2
    assert summary["final_value"] == 100200
    assert summary["total_return"] == pytest.approx(0.002)
    assert summary["max_drawdown"] == pytest.approx(3000 / 102000)
    assert (summary["events"], summary["stop_reason"]) == (12, "events ended")
    chart = Path(summary["chart_path"])
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and chart.parent.name == "out"


def test_summary_is_printed_and_no_chart_is_written_without_a_path(market, tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    summary = run(backtest_config(), strategy_of())
    printed = capsys.readouterr().out
    assert summary["chart_path"] is None and list(tmp_path.iterdir()) == [tmp_path / "mods"]
    assert "total return: 0.00%" in printed and "max drawdown: 0.00%" in printed and "trades:       0" in printed


@pytest.mark.parametrize("values, expected", [
    ([], 0.0),
    ([100, 110, 120], 0.0),
    ([100, 80, 120, 60, 90], 0.5),  # the later, deeper fall from the new peak counts
    ([100, 50, 100, 75], 0.5),
])
def test_max_drawdown(values, expected):
    assert max_drawdown(values) == pytest.approx(expected)


@pytest.mark.parametrize("day, order, reason", [
    # 2024-01-03 has a price, 2024-01-04 none on the board (NaN)
    ("2024-01-04", lambda: api("order_shares")(STOCK, 100), "no price for 000001.XSHE at 2024-01-04 15:00:00"),
    ("2024-01-03", lambda: api("order_shares")(STOCK, -100), "cannot sell 100 of 000001.XSHE: the account holds 0"),
    ("2024-01-03", lambda: api("order_shares")(STOCK, 10000), "not enough cash for 10000 of 000001.XSHE at 12.0"),
    ("2024-01-03", lambda: api("order_shares")("NOPE.XSHE", 100), "unknown instrument 'NOPE.XSHE'"),
    ("2024-01-03", lambda: api("order_shares")(FUTURE, 1), "no account trades RB2405 (Future)"),
])
def test_an_order_that_cannot_fill_is_rejected_with_a_logged_reason(market, caplog, day, order, reason):
    prices = {STOCK: {"2024-01-03": 12.0}}
    strategy = strategy_of(**{day: lambda c: order()})
    summary = run(backtest_config(prices), strategy)

    rejected, = strategy_of.context.orders
    assert rejected.status == ORDER_STATUS.REJECTED and rejected.message.startswith(reason)
    assert any(r.getMessage() == "order rejected: " + rejected.message for r in caplog.records)
    assert summary["trades"] == 0 and strategy_of.context.portfolio.cash == 100000


def test_frontend_validator_rejects_before_pricing(market):
    class Closed:
        def validate_submission(self, order, account=None):
            return "closed for {} in a {} account".format(order.order_book_id, account.type)

    def init(context):
        context._env.add_frontend_validator(Closed())
        context.orders = []

    def handle_bar(context, bar_dict):
        context.orders.append(api("order_shares")(STOCK, 100))

    seen = {}
    run(backtest_config(end_date="2024-01-02"),
        {"init": lambda c: (init(c), seen.update(context=c)), "handle_bar": handle_bar})
    order, = seen["context"].orders
    assert (order.status, order.message) == (ORDER_STATUS.REJECTED, "closed for 000001.XSHE in a STOCK account")


def test_order_target_percent_trades_whole_lots_towards_the_target(market):
    # round lot 100: half of 100000 at 12.0 is 4166 shares, so 4100
    strategy = strategy_of(**{"2024-01-03": lambda c: api("order_target_percent")(STOCK, 0.5),
                              "2024-01-04": lambda c: api("order_target_percent")(STOCK, 0.5),
                              "2024-01-05": lambda c: api("order_target_percent")(STOCK, 0)})
    run(backtest_config(), strategy)
    portfolio = strategy_of.context.portfolio
    # at 9.0 the value is 50800 cash + 4100 × 9 = 87700, half is 4872 shares, so 4800 (buy 700)
    assert [(t.side, t.quantity, t.price) for t in portfolio.trades] == [
        (SIDE.BUY, 4100, 12.0), (SIDE.BUY, 700, 9.0), (SIDE.SELL, 4800, 11.0)]
    assert portfolio.positions == {}


def test_futures_go_short_and_count_their_multiplier(market):
    prices = {FUTURE: {"2024-01-02": 3000.0, "2024-01-03": 3100.0}}
    strategy = strategy_of(**{"2024-01-02": lambda c: api("order_shares")(FUTURE, -2)})
    summary = run(backtest_config(prices, accounts={"FUTURE": 100000}, end_date="2024-01-03"), strategy)
    portfolio = strategy_of.context.portfolio
    assert portfolio.positions[FUTURE].quantity == -2
    # short 2 × 10 tons from 3000 to 3100: a loss of 2000
    assert summary["final_value"] == pytest.approx(98000)


def test_position_without_a_price_keeps_its_last_mark(market):
    prices = {STOCK: {"2024-01-02": 10.0, "2024-01-04": 9.0}}
    strategy = strategy_of(**{"2024-01-02": lambda c: api("order_shares")(STOCK, 1000)})
    run(backtest_config(prices), strategy)
    daily = [v for dt, v in strategy_of.context.portfolio.equity_curve if dt.time() == datetime.time(15, 30)]
    assert daily == [100000, 100000, 99000, 99000]


def test_host_bar_price_board_serves_when_the_mod_installs_none(market):
    config = backtest_config(prices=None, end_date="2024-01-02")
    config["mod"]["market"]["bars"] = {STOCK: {"2024-01-02": 10.5}}
    seen = {}

    def handle_bar(context, bar_dict):
        seen["board"] = context._env.price_board
        seen["order"] = api("order_shares")(STOCK, 100)

    run(config, {"handle_bar": handle_bar})
    assert isinstance(seen["board"], BarDictPriceBoard) and seen["order"].filled_price == 10.5


@pytest.mark.parametrize("night", [
    [[20240102210000500, 3000.0], [20240103003000000, 3010.0]],  # night ticks on their calendar dates
    [[20240103210000500, 3000.0], [20240103003000000, 3010.0]],  # night ticks on the trading date
])
def test_tick_backtest_drives_the_universe_ticks_in_session_order(market, night):
    config = backtest_config(prices=None, start_date="2024-01-03", end_date="2024-01-03", frequency="tick")
    config["mod"]["market"].update(tick_board=True, ticks={
        FUTURE: {"2024-01-03": night + [[20240103090100000, 3020.0]]},
        STOCK: {"2024-01-03": [[20240103093000000, 10.0], [20240103093100000, 10.1]]},
        "IF2401": {"2024-01-03": [[20240103093000000, 4000.0]]},  # not subscribed: never seen
    })
    seen = []

    def init(context):
        api("subscribe")([STOCK, FUTURE])

    def handle_tick(context, tick):
        seen.append((tick.order_book_id, tick.last, context._env.trading_dt.time()))
        if tick.order_book_id == STOCK and not context.portfolio.trades:
            api("order_shares")(STOCK, 1000)

    summary = run(config, {"init": init, "handle_tick": handle_tick})
    assert seen == [(FUTURE, 3000.0, datetime.time(21, 0, 0, 500000)), (FUTURE, 3010.0, datetime.time(0, 30)),
                    (FUTURE, 3020.0, datetime.time(9, 1)), (STOCK, 10.0, datetime.time(9, 30)),
                    (STOCK, 10.1, datetime.time(9, 31))]
    assert summary["trades"] == 1 and summary["final_value"] == pytest.approx(100000 + 1000 * 0.1)


def test_orders_outside_trading_phases_are_strategy_errors(market):
    def init(context):
        api("order_shares")(STOCK, 100)

    with pytest.raises(StrategyError, match=r"(?s)failed in init:.*in init\n.*PhaseError: order_shares may not be "
                                            r"called in phase ON_INIT"):
        run(backtest_config(), {"init": init})


@pytest.mark.parametrize("amount", [1.5, "100", True])
def test_order_shares_needs_a_whole_number(market, amount):
    strategy = strategy_of(**{"2024-01-02": lambda c: api("order_shares")(STOCK, amount)})
    with pytest.raises(StrategyError, match="amount must be a whole number"):
        run(backtest_config(), strategy)


STRATEGY_FILE = '''\
def handle_bar(context, bar_dict):
    helper(context)


def helper(context):
    if str(context.now.date()) == "2024-01-03":
        raise ZeroDivisionError("boom on the second day")
'''


def test_strategy_exception_carries_the_strategy_traceback_and_tears_down(market, tmp_path):
    strategy_file = tmp_path / "boom.py"
    strategy_file.write_text(STRATEGY_FILE, encoding="utf-8")
    with pytest.raises(StrategyError) as info:
        run(backtest_config(), str(strategy_file))

    text = info.value.strategy_traceback
    assert 'File "{}", line 2, in handle_bar'.format(strategy_file) in text
    assert 'File "{}", line 7, in helper'.format(strategy_file) in text
    assert text.rstrip().endswith("ZeroDivisionError: boom on the second day")
    assert "runner.py" not in text and "events.py" not in text
    assert str(info.value).startswith("the strategy failed in handle_bar:")
    torn_down = sys.modules["corvex_mod_market"].torn_down
    assert torn_down == [(False, info.value)]


@pytest.mark.parametrize("source, where", [
    ("x = 1\nraise KeyError('at load')\n", 'line 2, in <module>'),
    ("def handle_bar(context, bar_dict)\n    pass\n", "line 1"),
])
def test_strategy_file_that_fails_to_load_is_a_strategy_error(market, tmp_path, source, where):
    strategy_file = tmp_path / "bad.py"
    strategy_file.write_text(source, encoding="utf-8")
    with pytest.raises(StrategyError) as info:
        run(backtest_config(), str(strategy_file))
    assert str(strategy_file) in info.value.strategy_traceback and where in info.value.strategy_traceback


@pytest.mark.parametrize("fund_module_present", [True, False])
def test_strategy_file_sees_what_the_mods_published(market, tmp_path, monkeypatch, fund_module_present):
    # the mod's API module is imported after start-up; while it is not built the run goes on without it
    if fund_module_present:
        (market / "market_fund_queries.py").write_text(FUND_MODULE, encoding="utf-8")
    monkeypatch.delitem(sys.modules, "market_fund_queries", raising=False)
    monkeypatch.setitem(corvex.runner._MOD_API_MODULES, "market", ("market_fund_queries",))
    monkeypatch.delitem(corvex.api.strategy_api, "fund", raising=False)
    monkeypatch.delattr(corvex.api, "fund", raising=False)
    strategy_file = tmp_path / "names.py"
    strategy_file.write_text("import corvex_mod_market\ncorvex_mod_market.seen = (vezir, 'fund' in globals())\n",
                             encoding="utf-8")
    run(backtest_config(end_date="2024-01-02"), str(strategy_file))
    assert sys.modules["corvex_mod_market"].seen == ("the client object", fund_module_present)


def test_api_module_with_a_missing_import_of_its_own_fails_the_run(market, monkeypatch):
    (market / "market_broken_api.py").write_text("import no_such_package_here\n", encoding="utf-8")
    monkeypatch.setitem(corvex.runner._MOD_API_MODULES, "market", ("market_broken_api",))
    with pytest.raises(ModuleNotFoundError, match="no_such_package_here"):
        run(backtest_config(), strategy_of())


def test_backtest_shows_a_progress_bar_over_its_trading_days(market, capsys):
    run(backtest_config(progress_bar=True), strategy_of())
    assert "4/4" in capsys.readouterr().err


# As a user writes it: unquoted dates, which YAML reads as dates, as keys of the mod's node.
YAML_CONFIG = """\
base:
  start_date: 2024-01-02
  end_date: 2024-01-05
  frequency: 1d
  accounts: {STOCK: 100000}
  progress_bar: false
  strategy_file: strategy.py
mod:
  market:
    prices:
      000001.XSHE: {2024-01-02: 10.0, 2024-01-03: 12.0, 2024-01-04: 9.0, 2024-01-05: 11.0}
"""


def write_config(folder, name, strategy="strategy.py"):
    path = folder / name
    if name.endswith(".json"):
        path.write_text(json.dumps(backtest_config(strategy_file=strategy)), encoding="utf-8")
    else:
        path.write_text(YAML_CONFIG.replace("strategy.py", strategy), encoding="utf-8")
    return path


BUY_ONCE = '''\
def handle_bar(context, bar_dict):
    if not context.portfolio.trades:
        order_shares("000001.XSHE", 100)
'''


@pytest.mark.parametrize("name", ["run.yaml", "run.json"])
def test_cli_runs_a_configuration_file_with_its_strategy_beside_it(market, tmp_path, monkeypatch, capsys, name):
    folder = tmp_path / "project"
    folder.mkdir()
    (folder / "strategy.py").write_text(BUY_ONCE, encoding="utf-8")
    config = write_config(folder, name)
    monkeypatch.chdir(tmp_path)  # the strategy is found next to the configuration, not in the working folder
    assert main(["run", str(config), "--chart", str(tmp_path / "chart.png")]) == 0
    assert "trades:       1" in capsys.readouterr().out
    assert (tmp_path / "chart.png").exists()


def test_run_takes_a_configuration_file_path(market, tmp_path):
    (tmp_path / "strategy.py").write_text(BUY_ONCE, encoding="utf-8")
    assert run(write_config(tmp_path, "run.yaml"))["trades"] == 1


@pytest.mark.parametrize("argv, message", [
    (["run", "missing.yaml"], "cannot read the configuration file missing.yaml"),
    (["run", "bad.yaml"], "cannot parse the configuration file bad.yaml"),
    (["run", "list.yaml"], "must hold a mapping"),
    (["run", "nostrategy.yaml"], "no strategy to run"),
    (["run", "nostrategy.yaml", "-f", "absent.py"], "cannot read the strategy file absent.py"),
    (["run", "baddates.yaml", "-f", "strategy.py"], "invalid configuration: end_date"),
    (["run", "nomod.yaml", "-f", "strategy.py"], "names the mod 'absent', but no package corvex_mod_absent"),
])
def test_cli_reports_unusable_configurations_with_exit_code_2(market, tmp_path, monkeypatch, capsys, argv, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "strategy.py").write_text(BUY_ONCE, encoding="utf-8")
    (tmp_path / "bad.yaml").write_text("base: [unclosed\n", encoding="utf-8")
    (tmp_path / "list.yaml").write_text("- 1\n- 2\n", encoding="utf-8")
    (tmp_path / "nostrategy.yaml").write_text("base:\n  start_date: '2024-01-02'\nmod:\n  market: {}\n")
    (tmp_path / "baddates.yaml").write_text("base:\n  start_date: '2024-01-05'\n  end_date: '2024-01-02'\n")
    (tmp_path / "nomod.yaml").write_text("mod:\n  market: {}\n  absent: {}\n")
    assert main(argv) == 2
    assert message in capsys.readouterr().err


def test_cli_exits_non_zero_with_the_strategy_traceback(market, tmp_path):
    (tmp_path / "strategy.py").write_text(STRATEGY_FILE, encoding="utf-8")
    config = write_config(tmp_path, "run.yaml")
    pythonpath = os.pathsep.join([str(market), str(TESTS), str(Path(corvex.__file__).parent.parent),
                                  os.environ.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-m", "corvex", "run", str(config)], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PYTHONPATH=pythonpath))
    assert done.returncode == 1
    assert 'File "{}", line 7, in helper'.format(tmp_path / "strategy.py") in done.stderr
    assert "ZeroDivisionError: boom on the second day" in done.stderr
    assert done.stdout == ""


@pytest.fixture
def fake_mod(monkeypatch):
    """A mod package that installs the fake data source and records what it was given."""
    seen = {}

    class Mod:
        def start_up(self, env, mod_config):
            seen["mod_config"] = dict(mod_config)
            env.set_data_source(FakeDataSource())

        def tear_down(self, success, exception=None):
            seen["tear_down"] = (success, exception)

    package = types.ModuleType("corvex_mod_fake")
    package.__config__ = {"colour": "red", "size": 1}
    package.load_mod = Mod
    monkeypatch.setitem(sys.modules, "corvex_mod_fake", package)
    return seen


@pytest.mark.parametrize("now, calendar_dt, trading_dt", [
    # a night-session time belongs to the next trading day
    ("2024-01-02 21:30", datetime.datetime(2024, 1, 2, 21, 30), datetime.datetime(2024, 1, 3, 21, 30)),
    # a holiday has no trading time: the clock stands for both
    ("2024-01-01 10:00", datetime.datetime(2024, 1, 1, 10), datetime.datetime(2024, 1, 1, 10)),
])
def test_live_run_starts_its_clock_and_merges_the_mod_defaults(fake_mod, now, calendar_dt, trading_dt):
    seen_in_init = {}

    def init(context):
        env = context._env
        seen_in_init.update(calendar_dt=env.calendar_dt, trading_dt=env.trading_dt)

    summary = run({"base": {"run_type": "PAPER_TRADING", "now": now, "start_date": "2024-01-02"},
                   "mod": {"fake": {"size": 2}}}, {"init": init})

    assert (summary["events"], summary["stop_reason"]) == (0, "no event source")
    assert seen_in_init == {"calendar_dt": calendar_dt, "trading_dt": trading_dt}
    assert fake_mod["mod_config"] == {"colour": "red", "size": 2}
    assert fake_mod["tear_down"] == (True, None)
