import datetime
import sys
import types

import pytest

from corvex.runner import run

from corvex_fakes import FakeDataSource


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
