import datetime
import json
import sys
import types

import pytest

from corvex.__main__ import main
from corvex.const import EXECUTION_PHASE
from corvex.core.events import EVENT, Event
from corvex.core.execution_context import ExecutionContext
from corvex.interface import AbstractEventSource, AbstractMod
from corvex.runner import run

from corvex_fakes import FakeDataSource

DT = datetime.datetime


class ScriptedEvents(AbstractEventSource):
    def __init__(self, events):
        self._events = events
        self.closed = False

    def events(self, start_date, end_date, frequency):
        try:
            yield from self._events
        finally:
            self.closed = True


class FakeMod(AbstractMod):
    def __init__(self, event_source=None):
        self.event_source = event_source
        self.calls = []

    def start_up(self, env, mod_config):
        self.calls.append(("start_up", dict(mod_config)))
        env.set_data_source(FakeDataSource({("000001.XSHE", DT(2024, 1, 5, 9, 31)): {"close": 10.2},
                                            ("000001.XSHE", DT(2024, 1, 5, 15, 0)): {"close": 10.4}}))
        if self.event_source is not None:
            env.set_event_source(self.event_source)
        env.event_bus.add_listener(EVENT.PRE_BEFORE_TRADING, lambda e: self.calls.append("pre_before_trading"))

    def tear_down(self, success, exception=None):
        self.calls.append(("tear_down", success, exception))


@pytest.fixture
def fake_mod(monkeypatch):
    """Installs the package corvex_mod_fake; set ``.mod`` on the result to choose the mod it loads."""
    package = types.ModuleType("corvex_mod_fake")
    package.__config__ = {"answer": 42, "nested": {"a": 1, "b": 2}}
    package.load_mod = lambda: package.mod
    monkeypatch.setitem(sys.modules, "corvex_mod_fake", package)
    return package


class Recorder:
    def __init__(self):
        self.calls = []

    def init(self, context):
        self.calls.append(("init", ExecutionContext.phase()))
        context.seen = 0

    def before_trading(self, context):
        self.calls.append(("before_trading", ExecutionContext.phase(), context.now))

    def handle_bar(self, context, bar_dict):
        context.seen += 1
        self.calls.append(("handle_bar", ExecutionContext.phase(), bar_dict["000001.XSHE"].close))

    def handle_tick(self, context, tick):
        self.calls.append(("handle_tick", ExecutionContext.phase(), tick))

    def after_trading(self, context):
        self.calls.append(("after_trading", ExecutionContext.phase(), context.seen))


def config(**base):
    return {"base": {"start_date": "2024-01-05", "end_date": "2024-01-08", "frequency": "1m", **base},
            "mod": {"fake": {"nested": {"b": 3}}}}


def day_events():
    return [Event(EVENT.BEFORE_TRADING, calendar_dt=DT(2024, 1, 5, 9, 0), trading_dt=DT(2024, 1, 5, 9, 0)),
            Event(EVENT.BAR, calendar_dt=DT(2024, 1, 5, 9, 31), trading_dt=DT(2024, 1, 5, 9, 31)),
            Event(EVENT.TICK, calendar_dt=DT(2024, 1, 5, 9, 32), trading_dt=DT(2024, 1, 5, 9, 32), tick="t"),
            Event(EVENT.AFTER_TRADING, calendar_dt=DT(2024, 1, 5, 15, 30), trading_dt=DT(2024, 1, 5, 15, 30))]


def test_run_drives_the_strategy_through_the_mods_event_source(fake_mod):
    events = ScriptedEvents(day_events())
    fake_mod.mod = FakeMod(events)
    strategy = Recorder()
    summary = run(config(), strategy)
    assert summary == {"events": 4, "stop_reason": "events ended"}
    assert strategy.calls == [
        ("init", EXECUTION_PHASE.ON_INIT),
        ("before_trading", EXECUTION_PHASE.BEFORE_TRADING, DT(2024, 1, 5, 9, 0)),
        ("handle_bar", EXECUTION_PHASE.ON_BAR, 10.2),
        ("handle_tick", EXECUTION_PHASE.ON_TICK, "t"),
        ("after_trading", EXECUTION_PHASE.AFTER_TRADING, 1),
    ]
    assert fake_mod.mod.calls == [("start_up", {"answer": 42, "nested": {"a": 1, "b": 3}}),
                                  "pre_before_trading", ("tear_down", True, None)]


@pytest.mark.parametrize("limit, summary", [({"max_events": 2}, {"events": 2, "stop_reason": "max_events"}),
                                            ({"deadline_seconds": 0}, {"events": 1, "stop_reason": "deadline"})])
def test_run_stops_at_its_limit_and_closes_the_source(fake_mod, limit, summary):
    events = ScriptedEvents(day_events())
    fake_mod.mod = FakeMod(events)
    strategy = Recorder()
    assert run(config(**limit), strategy) == summary
    assert len(strategy.calls) == 1 + summary["events"]
    assert events.closed


def test_failing_strategy_tears_down_with_the_exception(fake_mod):
    fake_mod.mod = FakeMod(ScriptedEvents(day_events()))

    def handle_bar(context, bar_dict):
        raise ZeroDivisionError("bad strategy")

    with pytest.raises(ZeroDivisionError):
        run(config(), {"handle_bar": handle_bar})
    step, success, exception = fake_mod.mod.calls[-1]
    assert (step, success, type(exception)) == ("tear_down", False, ZeroDivisionError)


def test_mod_failing_at_start_up_tears_down_the_mods_started_before(fake_mod, monkeypatch):
    class BrokenMod(FakeMod):
        def start_up(self, env, mod_config):
            raise OSError("bundle missing")

    fake_mod.mod = FakeMod()
    broken = types.ModuleType("corvex_mod_broken")
    broken.load_mod = BrokenMod
    monkeypatch.setitem(sys.modules, "corvex_mod_broken", broken)
    with pytest.raises(OSError, match="bundle missing"):
        run({**config(), "mod": {"fake": {}, "broken": {}}}, Recorder())
    assert fake_mod.mod.calls[-1][:2] == ("tear_down", False)


def test_backtest_without_an_event_source_runs_on_the_simulated_clock(fake_mod):
    fake_mod.mod = FakeMod()
    strategy = Recorder()
    summary = run(config(frequency="1d", end_date="2024-01-05"), strategy)
    assert summary == {"events": 3, "stop_reason": "events ended"}
    assert [c[0] for c in strategy.calls] == ["init", "before_trading", "handle_bar", "after_trading"]
    assert strategy.calls[2][2] == 10.4  # the day bar at 15:00


def test_paper_run_without_an_event_source_stops_after_start_up(fake_mod):
    fake_mod.mod = FakeMod()
    assert run(config(run_type="PAPER_TRADING"), Recorder()) == {"events": 0, "stop_reason": "no event source"}
    assert fake_mod.mod.calls[-1] == ("tear_down", True, None)


def test_command_line_runs_a_strategy_file_with_the_api_as_globals(fake_mod, tmp_path, capsys):
    fake_mod.mod = FakeMod()
    strategy_file = tmp_path / "strategy.py"
    strategy_file.write_text(
        "def init(context):\n"
        "    subscribe('000001.XSHE')\n"
        "    logger.info('subscribed')\n"
        "def handle_bar(context, bar_dict):\n"
        "    context.universe_seen = context.universe\n"
        "    assert instruments('000001.XSHE').symbol == '平安银行'\n")
    config_file = tmp_path / "run.json"
    config_file.write_text(json.dumps(config(end_date="2024-01-05")))
    assert main(["run", "-f", str(strategy_file), "--config", str(config_file), "--max-events", "5"]) == 0
    assert json.loads(capsys.readouterr().out) == {"events": 5, "stop_reason": "max_events"}
