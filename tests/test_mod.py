"""Start-up of the plug-in: tick-folder migration, the components each run installs, failures."""

import importlib
import sys
import threading
import time
import types
from types import SimpleNamespace

import pytest

import corvex.api
from corvex.const import RUN_TYPE
from corvex.core.events import EVENT
from corvex.environment import Environment
from corvex.interface import AbstractMod

import corvex_mod_mirexa_data
from corvex_mod_mirexa_data import data_sources, mod

COMPONENTS = {
    # module of the package -> the component classes it exports
    "live_cache": ["LiveCache"],
    "minute_quotes": ["MinuteQuotes"],
    "tick_quotes": ["TickQuotes"],
    "snapshot_quotes": ["SnapshotQuotes"],
    "paper_events": ["PaperEvents"],
    "tick_paper_events": ["TickPaperEvents"],
    "tick_order_gate": ["TickPTIsTradingValidator"],
}
# Components installed for real (wrapped only to record their construction); the others are fakes.
REAL = {"minute_quotes", "tick_quotes", "snapshot_quotes", "tick_order_gate"}


class RecordingEnv:
    """A host environment that writes every installation into a shared log."""

    def __init__(self, log, base):
        self._log = log
        self.config = SimpleNamespace(base=base)
        self.system_log = "system_log"

    def set_data_source(self, source):
        self._log.append(("set_data_source", getattr(source, "name", type(source).__name__)))

    def set_price_board(self, board):
        self._log.append(("set_price_board", board.name))

    @property
    def price_board(self):
        raise AssertionError("start-up never reads the price board")

    @price_board.setter
    def price_board(self, board):
        self._log.append(("price_board =", board.name))

    def set_event_source(self, source):
        self._log.append(("set_event_source", source.name))

    def add_frontend_validator(self, validator):
        self._log.append(("add_frontend_validator", validator.name))


def _component(name, log):
    class Component:
        def __init__(self, *args, **kwargs):
            self.name = name
            log.append((name, args, kwargs))

    Component.__name__ = name
    return Component


def _recording(real, log):
    class Recording(real):
        def __init__(self, *args, **kwargs):
            log.append((real.__name__, args, kwargs))
            super().__init__(*args, **kwargs)
            self.name = real.__name__

    return Recording


@pytest.fixture
def log(monkeypatch):
    """Stands fakes in for the component modules outside REAL and for the API registration."""
    entries = []
    Environment.reset()
    Environment({"base": {"start_date": "2024-01-08"}})  # the host whose event bus the boards join
    for module in REAL:
        real = importlib.import_module("corvex_mod_mirexa_data." + module)
        for cls in COMPONENTS[module]:
            monkeypatch.setattr(real, cls, _recording(getattr(real, cls), entries))
    for module, classes in COMPONENTS.items():
        if module in REAL:
            continue
        fake = types.ModuleType("corvex_mod_mirexa_data." + module)
        for cls in classes:
            setattr(fake, cls, _component(cls, entries))
        monkeypatch.setitem(sys.modules, fake.__name__, fake)
    monkeypatch.setitem(vars(data_sources), "PaperSource", _component("PaperSource", entries))
    # The real backtest data source, with its construction written into the log.
    bundle_source = data_sources.BundleDataSource

    def recorded_bundle_source(*args, **kwargs):
        entries.append(("BundleDataSource", args, kwargs))
        return bundle_source(*args, **kwargs)

    monkeypatch.setitem(vars(data_sources), "BundleDataSource", recorded_bundle_source)
    monkeypatch.setattr(corvex.api, "register_api", lambda name, obj: entries.append(("register_api", name)))
    yield entries
    Environment.reset()


def _base(tmp_path, run_type, frequency):
    return SimpleNamespace(data_bundle_path=str(tmp_path), run_type=run_type, frequency=frequency,
                           future_info={"A": {"open_commission_ratio": 1e-4}})


MOD_CONFIG = SimpleNamespace(h5_minbar_path="/minbar", h5_tick_path="/ticks", tick_type="h5", redis_url="redis://x")
OTHER_RUN = RUN_TYPE.LIVE_TRADING

BACKTEST_SOURCE = [("BundleDataSource", ("<bundle>", "/minbar", "/ticks"),
                    {"tick_type": "h5", "custom_future_info": {"A": {"open_commission_ratio": 1e-4}}}),
                   ("set_data_source", "BundleDataSource")]
LIVE_SOURCE = [("LiveCache", ("redis://x",), {}),
               ("PaperSource", ("<LiveCache>", {"A": {"open_commission_ratio": 1e-4}}), {}),
               ("set_data_source", "PaperSource")]
VEZIR = [("register_api", "vezir")]


@pytest.mark.parametrize("run_type, frequency, expected", [
    (RUN_TYPE.BACKTEST, "1m", BACKTEST_SOURCE + [("MinuteQuotes", (), {}), ("price_board =", "MinuteQuotes")]),
    (RUN_TYPE.BACKTEST, "tick", BACKTEST_SOURCE + [("TickQuotes", (None,), {}), ("price_board =", "TickQuotes")]),
    (RUN_TYPE.BACKTEST, "1d", BACKTEST_SOURCE),
    (RUN_TYPE.PAPER_TRADING, "1m", LIVE_SOURCE + [
        ("SnapshotQuotes", ("<env>",), {}), ("set_price_board", "SnapshotQuotes"),
        ("PaperEvents", ("redis://x", "system_log"), {}), ("set_event_source", "PaperEvents")]),
    (RUN_TYPE.PAPER_TRADING, "tick", LIVE_SOURCE + [
        ("TickQuotes", ("<LiveCache>",), {}), ("price_board =", "TickQuotes"),
        ("TickPaperEvents", ("redis://x", "system_log"), {}), ("set_event_source", "TickPaperEvents"),
        ("TickPTIsTradingValidator", ("<env>",), {}), ("add_frontend_validator", "TickPTIsTradingValidator")]),
    (RUN_TYPE.PAPER_TRADING, "1d", LIVE_SOURCE),
    (OTHER_RUN, "1m", LIVE_SOURCE + [("SnapshotQuotes", ("<env>",), {}), ("set_price_board", "SnapshotQuotes")]),
    (OTHER_RUN, "tick", LIVE_SOURCE + [("TickQuotes", ("<LiveCache>",), {}), ("price_board =", "TickQuotes")]),
    (OTHER_RUN, "1d", LIVE_SOURCE),
])
def test_each_run_installs_its_components_in_order(log, tmp_path, run_type, frequency, expected):
    env = RecordingEnv(log, _base(tmp_path, run_type, frequency))

    assert mod.MirexaDataMod().start_up(env, MOD_CONFIG) is None

    def readable(entry):
        # objects handed from one constructor to the next are shown by what they are
        name, *rest = entry
        if len(rest) == 2:
            args = tuple("<env>" if a is env else "<LiveCache>" if getattr(a, "name", None) == "LiveCache"
                         else "<bundle>" if a == str(tmp_path) else a for a in rest[0])
            return (name, args, rest[1])
        return entry

    assert [readable(e) for e in log] == expected + VEZIR


def test_start_up_takes_its_arguments_by_keyword(log, tmp_path):
    env = RecordingEnv(log, _base(tmp_path, RUN_TYPE.BACKTEST, "1d"))
    mod.MirexaDataMod().start_up(env=env, mod_config=MOD_CONFIG)
    assert log[-1] == ("register_api", "vezir")


def test_vezir_is_the_clients_object(monkeypatch, log, tmp_path):
    import kovrac

    published = {}
    monkeypatch.setattr(corvex.api, "register_api", lambda name, obj: published.setdefault(name, obj))
    mod.MirexaDataMod().start_up(RecordingEnv(log, _base(tmp_path, RUN_TYPE.BACKTEST, "1d")), MOD_CONFIG)
    assert published == {"vezir": kovrac.vezir}


def _make_tree(root, paths):
    for path in paths:
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(path)


def _tree(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


@pytest.mark.parametrize("before, after", [
    # old ticks replaced by the ones under h5
    (["h5/ticks/000001.XSHE.h5", "ticks/old.h5", "h5/minbar/a.h5"], ["h5/minbar/a.h5", "ticks/000001.XSHE.h5"]),
    # moved into place
    (["h5/ticks/000001.XSHE.h5"], ["ticks/000001.XSHE.h5"]),
    # nothing to move: nothing touched, not even an existing ticks folder
    (["ticks/old.h5", "h5/minbar/a.h5"], ["h5/minbar/a.h5", "ticks/old.h5"]),
])
def test_tick_folder_migration(log, tmp_path, before, after):
    _make_tree(tmp_path, before)
    mod.MirexaDataMod().start_up(RecordingEnv(log, _base(tmp_path, RUN_TYPE.BACKTEST, "1d")), MOD_CONFIG)
    assert _tree(tmp_path) == after
    assert not (tmp_path / "h5" / "ticks").exists()


def test_failed_rmtree_leaves_the_move_undone(monkeypatch, log, tmp_path):
    _make_tree(tmp_path, ["h5/ticks/a.h5", "ticks/old.h5"])

    def rmtree(path):
        raise PermissionError("denied: " + path)

    moves = []
    monkeypatch.setattr(mod, "shutil", SimpleNamespace(rmtree=rmtree, move=lambda *a: moves.append(a)))
    with pytest.raises(PermissionError):
        mod.MirexaDataMod().start_up(RecordingEnv(log, _base(tmp_path, RUN_TYPE.BACKTEST, "1m")), MOD_CONFIG)
    assert moves == [] and log == []
    assert _tree(tmp_path) == ["h5/ticks/a.h5", "ticks/old.h5"]


def test_live_run_without_redis_url_fails_before_installing_anything(log, tmp_path):
    config = SimpleNamespace(h5_minbar_path="/minbar", h5_tick_path="/ticks", tick_type="h5")
    with pytest.raises(AttributeError):
        mod.MirexaDataMod().start_up(RecordingEnv(log, _base(tmp_path, RUN_TYPE.PAPER_TRADING, "1m")), config)
    assert log == []


def test_failed_set_data_source_installs_no_price_board(log, tmp_path):
    class FailingEnv(RecordingEnv):
        def set_data_source(self, source):
            raise RuntimeError("data source refused")

    with pytest.raises(RuntimeError, match="data source refused"):
        mod.MirexaDataMod().start_up(FailingEnv(log, _base(tmp_path, RUN_TYPE.BACKTEST, "1m")), MOD_CONFIG)
    assert [e[0] for e in log] == ["BundleDataSource"]


@pytest.mark.parametrize("args", [(True,), (False, ValueError("boom")), (True, None)])
def test_tear_down_does_nothing(tmp_path, args):
    plugin = mod.MirexaDataMod()
    before = dict(vars(plugin))
    assert plugin.tear_down(*args) is None
    assert vars(plugin) == before == {}


def test_module_surface():
    assert issubclass(mod.MirexaDataMod, AbstractMod)
    for name in ("os", "shutil", "RUN_TYPE", "AbstractMod"):
        assert hasattr(mod, name)
    assert mod.RUN_TYPE is RUN_TYPE


def test_package_entry_hands_out_the_plugin():
    assert isinstance(corvex_mod_mirexa_data.load_mod(), mod.MirexaDataMod)
    assert set(corvex_mod_mirexa_data.__config__) >= {"h5_minbar_path", "h5_tick_path", "tick_type", "redis_url"}


RUN_MODULES = {
    # what each run may load besides the data sources
    (RUN_TYPE.BACKTEST, "1m"): {"minute_quotes"},
    (RUN_TYPE.BACKTEST, "tick"): {"tick_quotes"},
    (RUN_TYPE.BACKTEST, "1d"): set(),
    (RUN_TYPE.PAPER_TRADING, "1m"): {"live_cache", "snapshot_quotes", "paper_events"},
    (RUN_TYPE.PAPER_TRADING, "tick"): {"live_cache", "tick_quotes", "tick_order_gate", "tick_paper_events"},
    (OTHER_RUN, "1d"): {"live_cache"},
}


@pytest.mark.parametrize("run_type, frequency", list(RUN_MODULES))
def test_a_run_imports_only_its_own_components(log, monkeypatch, tmp_path, run_type, frequency):
    for module in set(COMPONENTS) - RUN_MODULES[run_type, frequency]:
        monkeypatch.setitem(sys.modules, "corvex_mod_mirexa_data." + module, None)  # importing it fails
    plugin = mod.MirexaDataMod()
    plugin.start_up(RecordingEnv(log, _base(tmp_path, run_type, frequency)), MOD_CONFIG)
    assert log[-1] == ("register_api", "vezir") and vars(plugin) == {}


def test_importing_the_plugin_loads_no_component():
    import subprocess

    code = ("import sys, corvex_mod_mirexa_data, corvex_mod_mirexa_data.mod; "
            "print(sorted(m for m in sys.modules if m.startswith('corvex_mod_mirexa_data') or m == 'redis'))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['corvex_mod_mirexa_data', 'corvex_mod_mirexa_data.mod']"


def test_replaced_client_object_is_published(monkeypatch, log, tmp_path):
    import kovrac

    published = {}
    monkeypatch.setattr(kovrac, "vezir", object())
    monkeypatch.setattr(corvex.api, "register_api", lambda name, obj: published.setdefault(name, obj))
    mod.MirexaDataMod().start_up(RecordingEnv(log, _base(tmp_path, RUN_TYPE.PAPER_TRADING, "1d")), MOD_CONFIG)
    assert published == {"vezir": kovrac.vezir}


def test_tear_down_by_keyword():
    assert mod.MirexaDataMod().tear_down(success=False, exception=RuntimeError("stopped")) is None


@pytest.mark.parametrize("run_type, frequency, event_types, board_class", [
    (RUN_TYPE.BACKTEST, "1m", [EVENT.PRE_BEFORE_TRADING, EVENT.AFTER_TRADING], "MinuteQuotes"),
    (RUN_TYPE.BACKTEST, "tick", [EVENT.TICK], "TickQuotes"),
    (RUN_TYPE.PAPER_TRADING, "tick", [EVENT.TICK], "TickQuotes"),
])
def test_installed_boards_listen_on_the_hosts_event_bus(log, tmp_path, run_type, frequency, event_types, board_class):
    mod.MirexaDataMod().start_up(RecordingEnv(log, _base(tmp_path, run_type, frequency)), MOD_CONFIG)
    listeners = Environment.get_instance().event_bus._listeners
    boards = {listeners[t][0].__self__ for t in event_types}
    assert len(boards) == 1
    board = boards.pop()
    assert type(board).__mro__[1].__name__ == board_class and board.name == board_class
    if board_class == "TickQuotes":
        assert (board._live_cache is None) == (run_type == RUN_TYPE.BACKTEST)


@pytest.mark.parametrize("frequency, module, cls", [("1m", "paper_events", "PaperEvents"),
                                                    ("tick", "tick_paper_events", "TickPaperEvents")])
def test_paper_trading_runs_on_the_real_event_source(monkeypatch, tmp_path, redis_server, redis_url, frequency,
                                                     module, cls):
    """Start-up with every real component in a real environment: the installed source turns a
    published market event into an engine event."""
    monkeypatch.setattr(corvex.api, "register_api", lambda name, obj: None)
    Environment.reset()
    env = Environment({"base": {"run_type": "PAPER_TRADING", "frequency": frequency, "start_date": "2024-01-05",
                                "data_bundle_path": str(tmp_path)}})
    config = SimpleNamespace(h5_minbar_path=None, h5_tick_path=None, tick_type="h5", redis_url=redis_url)
    try:
        mod.MirexaDataMod().start_up(env, config)
        source = env.event_source
        assert type(source) is getattr(importlib.import_module("corvex_mod_mirexa_data." + module), cls)
        assert source._logger is env.system_log and source._env is env

        gen = source.events(None, None, frequency)
        out = {}
        thread = threading.Thread(target=lambda: out.setdefault("event", next(gen)), daemon=True)
        thread.start()
        feeder = redis_server.client()
        deadline = time.monotonic() + 10
        while thread.is_alive() and time.monotonic() < deadline:
            feeder.publish("market_event", "open_auction 2024-01-05T09:25:00" if frequency == "1m"
                           else "after_trading 2024-01-05T15:30:00")
            thread.join(0.05)
        assert not thread.is_alive(), "the event source yielded nothing within 10 s"
        assert out["event"].event_type == (EVENT.OPEN_AUCTION if frequency == "1m" else EVENT.AFTER_TRADING)
        gen.close()
    finally:
        Environment.reset()
