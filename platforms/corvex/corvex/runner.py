"""Run a strategy: create the environment, start the mods, drive the events, tear down.

The strategy is a Python file (or any object, module or dictionary) with
some of the functions ``init(context)``, ``before_trading(context)``,
``open_auction(context, bar_dict)``, ``handle_bar(context, bar_dict)``,
``handle_tick(context, tick)`` and ``after_trading(context)``. A strategy file
sees the strategy API (``corvex.api.strategy_api``) as globals.

Mods are the packages ``corvex_mod_<name>`` for every node of the
configuration's "mod" section (skipped with ``enabled: false``); the package's
``load_mod()`` gives the mod and its ``__config__`` dictionary the defaults of
its node. Events come from the event source a mod installed or, in backtests
without one, from the simulated backtest clock. The run stops when the events
end, after ``base.max_events`` events, or at the first event past
``base.deadline_seconds`` (a blocking event source can overrun the deadline).
"""
import datetime
import importlib
import logging
import time
from types import SimpleNamespace

import corvex.builtin_api  # noqa: F401  (publishes the built-in strategy functions)
from corvex.api import strategy_api
from corvex.config import AttrDict, deep_merge, make_config
from corvex.const import EXECUTION_PHASE, RUN_TYPE
from corvex.core.events import EVENT, Event
from corvex.core.execution_context import ExecutionContext
from corvex.core.simulation_event_source import SimulationEventSource
from corvex.environment import Environment
from corvex.utils.logger import system_log

# What the engine publishes for an event of the source: (before, the event, after).
_EVENT_SEQUENCES = {
    EVENT.BEFORE_TRADING: (EVENT.PRE_BEFORE_TRADING, EVENT.BEFORE_TRADING, EVENT.POST_BEFORE_TRADING),
    EVENT.BAR: (EVENT.PRE_BAR, EVENT.BAR, EVENT.POST_BAR),
    EVENT.TICK: (EVENT.PRE_TICK, EVENT.TICK, EVENT.POST_TICK),
    EVENT.AFTER_TRADING: (EVENT.PRE_AFTER_TRADING, EVENT.AFTER_TRADING, EVENT.POST_AFTER_TRADING),
}

_STRATEGY_FUNCTIONS = ("init", "before_trading", "open_auction", "handle_bar", "handle_tick", "after_trading")


class StrategyContext:
    """The strategy's ``context``: the current time and universe, and room for the strategy's own attributes."""

    def __init__(self, env):
        self._env = env

    @property
    def now(self):
        return self._env.calendar_dt

    @property
    def universe(self):
        return self._env.get_universe()


class BarDict:
    """The current bars, by order_book_id, read when asked for (a bar of NaN where the data has none)."""

    def __init__(self, env):
        self._env = env

    def __getitem__(self, order_book_id):
        return self._env.get_bar(order_book_id)


def load_strategy(strategy):
    """A namespace of the strategy's functions from a file path, a module or object, or a dictionary."""
    if isinstance(strategy, str) or hasattr(strategy, "__fspath__"):
        with open(strategy, encoding="utf-8") as f:
            source = f.read()
        scope = dict(strategy_api, __name__="corvex_strategy", __file__=str(strategy))
        exec(compile(source, str(strategy), "exec"), scope)
        strategy = scope
    if isinstance(strategy, dict):
        return SimpleNamespace(**{name: strategy.get(name) for name in _STRATEGY_FUNCTIONS})
    return SimpleNamespace(**{name: getattr(strategy, name, None) for name in _STRATEGY_FUNCTIONS})


def _start_mods(env, started):
    """Start the configured mods in order, appending each started one to ``started``."""
    for name, node in env.config.mod.items():
        if not node.get("enabled", True):
            continue
        package = importlib.import_module("corvex_mod_" + name)
        mod_config = AttrDict(deep_merge(getattr(package, "__config__", {}), node))
        mod = package.load_mod()
        system_log.info("starting mod %s", name)
        mod.start_up(env, mod_config)
        started.append(mod)


def _register_strategy(env, strategy, context):
    bar_dict = BarDict(env)
    handlers = (
        (EVENT.BEFORE_TRADING, strategy.before_trading, EXECUTION_PHASE.BEFORE_TRADING, lambda e: (context,)),
        (EVENT.OPEN_AUCTION, strategy.open_auction, EXECUTION_PHASE.OPEN_AUCTION, lambda e: (context, bar_dict)),
        (EVENT.BAR, strategy.handle_bar, EXECUTION_PHASE.ON_BAR, lambda e: (context, bar_dict)),
        (EVENT.TICK, strategy.handle_tick, EXECUTION_PHASE.ON_TICK, lambda e: (context, e.tick)),
        (EVENT.AFTER_TRADING, strategy.after_trading, EXECUTION_PHASE.AFTER_TRADING, lambda e: (context,)),
    )
    for event_type, func, phase, arguments in handlers:
        if func is not None:
            env.event_bus.add_listener(event_type, _strategy_listener(func, phase, arguments))


def _strategy_listener(func, phase, arguments):
    def listener(event):
        with ExecutionContext(phase):
            func(*arguments(event))
    return listener


def _start_clock(env):
    """A live run starts at the wall clock (or at ``base.now``), mapped to its trading time."""
    now = env.config.base.now or datetime.datetime.now()
    env.calendar_dt = now
    try:
        env.trading_dt = env.data_proxy.get_trading_dt(now)
    except RuntimeError:  # outside any session: the trading time is the calendar time
        env.trading_dt = now


def _drive(env, event_source):
    base = env.config.base
    deadline = None if base.deadline_seconds is None else time.monotonic() + base.deadline_seconds
    count = 0
    events = iter(event_source.events(base.start_date, base.end_date, base.frequency))
    try:
        for event in events:
            env.calendar_dt = getattr(event, "calendar_dt", env.calendar_dt)
            env.trading_dt = getattr(event, "trading_dt", env.trading_dt)
            details = {k: v for k, v in vars(event).items() if k != "event_type"}
            for event_type in _EVENT_SEQUENCES.get(event.event_type, (event.event_type,)):
                env.event_bus.publish_event(Event(event_type, **details))
            count += 1
            if base.max_events is not None and count >= base.max_events:
                return count, "max_events"
            if deadline is not None and time.monotonic() >= deadline:
                return count, "deadline"
        return count, "events ended"
    finally:
        close = getattr(events, "close", None)
        if close is not None:
            close()


def run(config, strategy):
    """Run ``strategy`` under ``config`` (a dictionary as in a configuration file).

    Returns a summary: {"events": number of events driven, "stop_reason": why the run stopped}.
    """
    Environment.reset()
    env = Environment(make_config(config))
    logging.basicConfig(level=str(env.config.base.log_level).upper(),
                        format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    strategy = load_strategy(strategy)
    if env.kovrac_init:
        kovrac = importlib.import_module("kovrac")
        if hasattr(kovrac, "init"):  # a client that needs no initialisation has none
            kovrac.init()
    mods = []
    try:
        _start_mods(env, mods)
        if env.data_source is None:
            raise RuntimeError("no mod installed a data source: enable a data mod in the configuration's mod section")
        if env.config.base.run_type != RUN_TYPE.BACKTEST:
            _start_clock(env)
        context = StrategyContext(env)
        if strategy.init is not None:
            with ExecutionContext(EXECUTION_PHASE.ON_INIT):
                strategy.init(context)
        _register_strategy(env, strategy, context)
        event_source = env.event_source
        if event_source is None and env.config.base.run_type == RUN_TYPE.BACKTEST:
            event_source = SimulationEventSource(env)
        if event_source is None:
            system_log.warning("no event source installed for this run: stopping after start-up")
            count, reason = 0, "no event source"
        else:
            count, reason = _drive(env, event_source)
    except BaseException as e:
        for mod in reversed(mods):
            mod.tear_down(False, e)
        raise
    for mod in reversed(mods):
        mod.tear_down(True, None)
    system_log.info("run stopped (%s) after %d events", reason, count)
    return {"events": count, "stop_reason": reason}
