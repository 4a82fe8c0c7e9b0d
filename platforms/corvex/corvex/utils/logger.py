"""The engine's loggers, on top of the standard ``logging`` package.

- ``system_log``: diagnostics of the engine and its mods;
- ``user_system_log``: messages of the engine meant for the strategy's user;
- ``user_log``: the strategy's own log.

They are ordinary ``logging`` loggers (named "corvex.system", "corvex.user_system"
and "corvex.user"), so handlers, levels and pytest's ``caplog`` work as usual.
``warn`` is kept as an alias of ``warning`` because mods call both.
"""
import logging


class CorvexLogger(logging.Logger):
    def warn(self, msg, *args, **kwargs):
        kwargs.setdefault("stacklevel", 2)
        self.warning(msg, *args, **kwargs)


def _get_logger(name):
    previous = logging.getLoggerClass()
    logging.setLoggerClass(CorvexLogger)
    try:
        return logging.getLogger(name)
    finally:
        logging.setLoggerClass(previous)


system_log = _get_logger("corvex.system")
user_system_log = _get_logger("corvex.user_system")
user_log = _get_logger("corvex.user")
