"""Run a strategy: create the environment, start the mods, drive the events, tear down, sum up.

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

Without a price board from a mod the host's bar price board serves. Orders of
the strategy (``order_shares``, ``order_target_percent``) fill at the price
board's last price into a portfolio of the accounts of ``base.accounts``,
which is marked at the last prices after every bar, tick and after-trading
event. Backtests show a progress bar over their trading days. At the end the
summary (events, trades, total return, maximum drawdown) is printed and
returned, and the equity curve is charted to ``base.chart_path`` when set.

An exception of the strategy (its file's body or any of its functions) ends
the run as a ``StrategyError`` that carries the strategy's traceback.
"""
import contextlib
import datetime
import importlib
import logging
import os
import time
import traceback
from types import SimpleNamespace

import corvex.builtin_api  # noqa: F401  (publishes the built-in strategy functions)
from corvex.analysis import format_summary, performance, write_equity_chart
from corvex.api import strategy_api
from corvex.config import AttrDict, ConfigError, deep_merge, load_config, make_config
from corvex.const import EXECUTION_PHASE, RUN_TYPE
from corvex.core.events import EVENT, Event
from corvex.core.execution_context import ExecutionContext
from corvex.core.simulation_event_source import SimulationEventSource
from corvex.data.bar_dict_price_board import BarDictPriceBoard
from corvex.environment import Environment
from corvex.portfolio.portfolio import Portfolio
from corvex.utils.logger import system_log

# Mods that publish strategy API modules on import, and those modules (imported once the mod started).
_MOD_API_MODULES = {
    "mirexa_data": ("corvex_mod_mirexa_data.fund_queries",),
}

# What the engine publishes for an event of the source: (before, the event, after).
_EVENT_SEQUENCES = {
    EVENT.BEFORE_TRADING: (EVENT.PRE_BEFORE_TRADING, EVENT.BEFORE_TRADING, EVENT.POST_BEFORE_TRADING),
    EVENT.BAR: (EVENT.PRE_BAR, EVENT.BAR, EVENT.POST_BAR),
    EVENT.TICK: (EVENT.PRE_TICK, EVENT.TICK, EVENT.POST_TICK),
    EVENT.AFTER_TRADING: (EVENT.PRE_AFTER_TRADING, EVENT.AFTER_TRADING, EVENT.POST_AFTER_TRADING),
}

_STRATEGY_FUNCTIONS = ("init", "before_trading", "open_auction", "handle_bar", "handle_tick", "after_trading")


class StrategyError(RuntimeError):
    """An exception raised by the strategy; the message holds the strategy's traceback."""

    def __init__(self, where, exception, tb):
        self.where = where
        self.exception = exception
        self.strategy_traceback = "".join(traceback.TracebackException(type(exception), exception, tb).format())
        super().__init__("the strategy failed in {}:\n{}".format(where, self.strategy_traceback.rstrip("\n")))


def _call_strategy(where, func, *args):
    """Call the strategy's ``func``; its exception becomes a StrategyError traced from the strategy's frame on."""
    try:
        return func(*args)
    except StrategyError:
        raise
    except Exception as e:
        # The first frame is this function's own: the strategy's begin after it.
        raise StrategyError(where, e, e.__traceback__.tb_next) from e


class StrategyContext:
    """The strategy's ``context``: the current time, universe and portfolio; room for the strategy's own attributes."""

    def __init__(self, env):
        self._env = env

    @property
    def now(self):
        return self._env.calendar_dt

    @property
    def universe(self):
        return self._env.get_universe()

    @property
    def portfolio(self):
        return self._env.portfolio


class BarDict:
    """The current bars, by order_book_id, read when asked for (a bar of NaN where the data has none)."""

    def __init__(self, env):
        self._env = env

    def __getitem__(self, order_book_id):
        return self._env.get_bar(order_book_id)


def load_strategy(strategy):
    """A namespace of the strategy's functions from a file path, a module or object, or a dictionary."""
    if isinstance(strategy, str) or hasattr(strategy, "__fspath__"):
        path = os.fspath(strategy)
        try:
            with open(path, encoding="utf-8") as f:
                source = f.read()
        except OSError as e:
            raise ConfigError("cannot read the strategy file {}: {}".format(path, e.strerror or e)) from e
        scope = dict(strategy_api, __name__="corvex_strategy", __file__=path)
        try:
            code = compile(source, path, "exec")
        except SyntaxError as e:
            raise StrategyError(path, e, None) from e
        _call_strategy(path, exec, code, scope)
        strategy = scope
    if isinstance(strategy, dict):
        return SimpleNamespace(**{name: strategy.get(name) for name in _STRATEGY_FUNCTIONS})
    return SimpleNamespace(**{name: getattr(strategy, name, None) for name in _STRATEGY_FUNCTIONS})


def _import_mod_package(name):
    package_name = "corvex_mod_" + name
    try:
        return importlib.import_module(package_name)
    except ModuleNotFoundError as e:
        if e.name != package_name:
            raise
        raise ConfigError("the configuration's mod section names the mod {!r}, but no package {} is installed "
                          "(disable it with enabled: false)".format(name, package_name)) from e


def _start_mods(env, started, names=None):
    """Start the configured mods in order, appending each started one to ``started`` (its name to ``names``)."""
    for name, node in env.config.mod.items():
        if not node.get("enabled", True):
            continue
        package = _import_mod_package(name)
        mod_config = AttrDict(deep_merge(getattr(package, "__config__", {}), node))
        mod = package.load_mod()
        system_log.info("starting mod %s", name)
        mod.start_up(env, mod_config)
        started.append(mod)
        if names is not None:
            names.append(name)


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
            _call_strategy(getattr(func, "__name__", repr(func)), func, *arguments(event))
    return listener


def _publish_mod_apis(started_names):
    """Import the strategy API modules of the started mods; one not built (yet) is skipped."""
    for name in started_names:
        for module_name in _MOD_API_MODULES.get(name, ()):
            try:
                importlib.import_module(module_name)
            except ModuleNotFoundError as e:
                if e.name != module_name:
                    raise  # the module exists but something it imports is missing: a real fault
                system_log.info("%s is not available: its strategy API is not published", module_name)


def _install_default_price_board(env):
    """The host's own price board (prices from the current bars) unless a mod installed one."""
    if env.price_board is None:
        env.price_board = BarDictPriceBoard()


def _run_start_dt(env):
    if env.calendar_dt is not None:
        return env.calendar_dt
    return datetime.datetime.combine(env.config.base.start_date, datetime.time.min)


def _register_accounting(env):
    """Mark the portfolio at the price board's last prices after each bar, tick and after-trading event."""
    def mark(event):
        env.portfolio.mark(env.price_board.get_last_price, env.calendar_dt)

    for event_type in (EVENT.POST_BAR, EVENT.POST_TICK, EVENT.POST_AFTER_TRADING):
        env.event_bus.add_listener(event_type, mark)


@contextlib.contextmanager
def _progress(env):
    """A progress bar over a backtest's trading days, advanced by every after-trading event.

    Log lines are written above the bar instead of through it while it is shown.
    """
    base = env.config.base
    if base.run_type != RUN_TYPE.BACKTEST or not base.progress_bar:
        yield
        return
    from tqdm import tqdm
    from tqdm.contrib.logging import logging_redirect_tqdm

    days = len(env.data_proxy.get_trading_dates(base.start_date, base.end_date))
    with tqdm(total=days, unit="day", desc="backtest", dynamic_ncols=True) as progress, logging_redirect_tqdm():
        def advance(event):
            progress.set_postfix_str("{:%Y-%m-%d} value {:,.0f}".format(env.trading_dt, env.portfolio.total_value),
                                     refresh=False)
            progress.update(1)

        env.event_bus.add_listener(EVENT.POST_AFTER_TRADING, advance)
        yield


def _resolve_strategy(env, strategy):
    if strategy is None:
        strategy = env.config.base.strategy_file
    if strategy is None:
        raise ConfigError("no strategy to run: give a strategy file (-f / --strategy-file) "
                          "or base.strategy_file in the configuration")
    return load_strategy(strategy)


def _finish(env, count, reason):
    """The run's summary, printed; the equity chart written when the configuration asks for one."""
    summary = {"events": count, "stop_reason": reason}
    summary.update(performance(env.portfolio))
    chart_path = env.config.base.chart_path
    summary["chart_path"] = None
    if chart_path:
        summary["chart_path"] = write_equity_chart(env.portfolio.equity_curve, os.path.expanduser(str(chart_path)))
    print(format_summary(summary), flush=True)
    return summary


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


def _read_config(config):
    """A configuration dictionary, from a file path or a dictionary, completed with the defaults."""
    if isinstance(config, str) or hasattr(config, "__fspath__"):
        config = load_config(config)
    try:
        return make_config(config)
    except ValueError as e:
        raise ConfigError("invalid configuration: {}".format(e)) from e


def _start_mods_and_apis(env, mods):
    names = []
    _start_mods(env, mods, names)
    _publish_mod_apis(names)
    if env.data_source is None:
        raise RuntimeError("no mod installed a data source: enable a data mod in the configuration's mod section")
    _install_default_price_board(env)


def _event_source_of(env):
    if env.event_source is None and env.config.base.run_type == RUN_TYPE.BACKTEST:
        return SimulationEventSource(env)
    return env.event_source


def _drive_with_progress(env, event_source):
    if event_source is None:
        system_log.warning("no event source installed for this run: stopping after start-up")
        return 0, "no event source"
    with _progress(env):
        return _drive(env, event_source)


def run(config, strategy=None):
    """Run ``strategy`` under ``config`` and return the run's summary.

    ``config``: a dictionary as in a configuration file, or the path of a YAML
    or JSON configuration file. ``strategy``: a strategy file path, module,
    object or dictionary of functions; None takes ``base.strategy_file``.

    The summary, also printed: {"events": events driven, "stop_reason": why the
    run stopped, "trades": number of trades, "starting_value", "final_value",
    "total_return" and "max_drawdown" (fractions), "chart_path": the chart
    written, or None}. A ``StrategyError`` carries an exception of the
    strategy; a ``ConfigError`` an unreadable or invalid configuration.
    """
    Environment.reset()
    env = Environment(_read_config(config))
    logging.basicConfig(level=str(env.config.base.log_level).upper(),
                        format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    if env.kovrac_init:
        kovrac = importlib.import_module("kovrac")
        if hasattr(kovrac, "init"):  # a client that needs no initialisation has none
            kovrac.init()
    mods = []
    try:
        _start_mods_and_apis(env, mods)
        # Loaded after start-up, so that the strategy file sees what the mods published (vezir, fund).
        strategy = _resolve_strategy(env, strategy)
        env.portfolio = Portfolio(env.config.base.accounts)
        if env.config.base.run_type != RUN_TYPE.BACKTEST:
            _start_clock(env)
        env.portfolio.record(_run_start_dt(env))
        context = StrategyContext(env)
        if strategy.init is not None:
            with ExecutionContext(EXECUTION_PHASE.ON_INIT):
                _call_strategy("init", strategy.init, context)
        _register_strategy(env, strategy, context)
        _register_accounting(env)
        count, reason = _drive_with_progress(env, _event_source_of(env))
    except BaseException as e:
        for mod in reversed(mods):
            mod.tear_down(False, e)
        raise
    for mod in reversed(mods):
        mod.tear_down(True, None)
    system_log.info("run stopped (%s) after %d events", reason, count)
    return _finish(env, count, reason)
