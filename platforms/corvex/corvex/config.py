"""Run configuration: nested dictionaries read by attribute (``config.base.frequency``).

A configuration has a "base" section (the run) and a "mod" section (one node
per mod, by name; without one, the mod "mirexa_data" with its defaults).
``make_config`` completes a user's configuration with the defaults below and
reads the run type and dates.
"""
import copy
import datetime
import json
import os

import yaml

from corvex.const import RUN_TYPE
from corvex.utils.datetime_func import to_timestamp


class AttrDict(dict):
    """A dictionary whose keys are also attributes; nested dictionaries become AttrDicts."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        for key, value in self.items():
            if isinstance(value, dict) and not isinstance(value, AttrDict):
                self[key] = AttrDict(value)

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            keys = ", ".join(map(str, self))  # YAML makes keys of other types too (dates)
            raise AttributeError("configuration has no key {!r} (keys: {})".format(name, keys)) from None

    def __setattr__(self, name, value):
        self[name] = AttrDict(value) if isinstance(value, dict) and not isinstance(value, AttrDict) else value


BASE_DEFAULTS = {
    "run_type": "BACKTEST",
    "frequency": "1d",
    "start_date": None,  # None: today
    "end_date": None,    # None: the start date
    "data_bundle_path": os.path.join("~", ".corvex", "bundle"),
    "accounts": {"STOCK": 1000000},
    "future_info": {},
    "kovrac_init": False,   # the data-service client kovrac is in use (the runner initialises it first)
    "log_level": "INFO",
    "max_events": None,        # stop after this many events of the event source
    "deadline_seconds": None,  # stop at the first event after this many seconds
    "now": None,  # live runs: the clock at start-up (a date-time text); None: the wall clock
    "strategy_file": None,  # the strategy's Python file; in a configuration file, relative to that file's folder
    "chart_path": None,     # PNG file for the chart of the equity curve; None: no chart
    "progress_bar": True,   # backtests: a progress bar over the trading days, on stderr
}


class ConfigError(ValueError):
    """A configuration file that cannot be read, or a run that lacks a setting it needs."""


def _parse(path, text):
    # YAML is a superset of JSON, but JSON files get JSON's stricter parser and clearer messages.
    return json.loads(text) if path.lower().endswith(".json") else yaml.safe_load(text)


def load_config(path):
    """The configuration dictionary in the YAML or JSON file ``path`` (JSON when it ends in ".json").

    A relative ``base.strategy_file`` is made relative to the file's folder, so
    that a configuration and its strategy can move together.
    """
    path = os.fspath(path)
    try:
        with open(path, encoding="utf-8") as f:
            config = _parse(path, f.read())
    except OSError as e:
        raise ConfigError("cannot read the configuration file {}: {}".format(path, e.strerror or e)) from e
    except (ValueError, yaml.YAMLError) as e:
        raise ConfigError("cannot parse the configuration file {}: {}".format(path, e)) from e
    config = {} if config is None else config
    if isinstance(config, dict) and config.get("base") is None:
        config["base"] = {}
    if not isinstance(config, dict) or not isinstance(config["base"], dict):
        raise ConfigError("the configuration file {} must hold a mapping with the sections base and mod".format(path))
    strategy_file = config["base"].get("strategy_file")
    if strategy_file:
        folder = os.path.dirname(os.path.abspath(path))
        config["base"]["strategy_file"] = os.path.join(folder, os.path.expanduser(str(strategy_file)))
    return config


def deep_merge(defaults, overrides):
    """A copy of ``defaults`` with ``overrides`` written over it, nested dictionaries merged key by key."""
    result = copy.deepcopy(dict(defaults))
    for key, value in (overrides or {}).items():
        if isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = deep_merge(result[key], value)
        else:
            result[key] = copy.deepcopy(value)
    return result


def parse_run_type(value):
    """A ``RUN_TYPE`` from a member, its name ("paper_trading", any case) or its value ("p")."""
    if isinstance(value, RUN_TYPE):
        return value
    text = str(value).strip()
    for member in RUN_TYPE:
        if text.upper() == member.name or text == member.value:
            return member
    raise ValueError("unknown run_type {!r}; use one of {}".format(value, ", ".join(m.name for m in RUN_TYPE)))


def make_config(user_config=None):
    """The full configuration of a run, as an AttrDict."""
    user_config = user_config or {}
    base = deep_merge(BASE_DEFAULTS, user_config.get("base"))
    user_accounts = (user_config.get("base") or {}).get("accounts")
    if user_accounts is not None:
        # The accounts given are the run's accounts: a futures-only run gets no default stock account.
        base["accounts"] = copy.deepcopy(dict(user_accounts))
    base["run_type"] = parse_run_type(base["run_type"])
    start = to_timestamp(base["start_date"] or datetime.date.today()).date()
    base["start_date"] = start
    base["end_date"] = to_timestamp(base["end_date"]).date() if base["end_date"] else start
    if base["end_date"] < start:
        raise ValueError("end_date {} is before start_date {}".format(base["end_date"], start))
    base["data_bundle_path"] = os.path.expanduser(base["data_bundle_path"])
    base["now"] = to_timestamp(base["now"]).to_pydatetime() if base["now"] else None
    config = deep_merge(user_config, {"base": base})
    config.setdefault("mod", {"mirexa_data": {}})
    return AttrDict(config)
