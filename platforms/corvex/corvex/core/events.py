"""Engine events and the event bus.

Listeners run synchronously, in order, on the publishing thread. A listener
that returns True stops the event there: later listeners do not see it.
"""
from collections import defaultdict
from enum import Enum


class EVENT(Enum):
    POST_SYSTEM_INIT = "post_system_init"
    POST_UNIVERSE_CHANGED = "post_universe_changed"

    PRE_BEFORE_TRADING = "pre_before_trading"
    BEFORE_TRADING = "before_trading"
    POST_BEFORE_TRADING = "post_before_trading"

    OPEN_AUCTION = "open_auction"

    PRE_BAR = "pre_bar"
    BAR = "bar"
    POST_BAR = "post_bar"

    PRE_TICK = "pre_tick"
    TICK = "tick"
    POST_TICK = "post_tick"

    PRE_AFTER_TRADING = "pre_after_trading"
    AFTER_TRADING = "after_trading"
    POST_AFTER_TRADING = "post_after_trading"


class Event:
    """An event of ``event_type``; the keyword arguments become attributes (calendar_dt, trading_dt, tick, …)."""

    def __init__(self, event_type, **kwargs):
        self.__dict__.update(kwargs)
        self.event_type = event_type

    def __repr__(self):
        details = ", ".join("{}={!r}".format(k, v) for k, v in self.__dict__.items() if k != "event_type")
        return "Event({}{})".format(self.event_type, ", " + details if details else "")


class EventBus:
    def __init__(self):
        self._listeners = defaultdict(list)

    def add_listener(self, event_type, listener):
        """``listener(event)`` runs after the listeners already registered for the type."""
        self._listeners[event_type].append(listener)

    def prepend_listener(self, event_type, listener):
        """``listener(event)`` runs before the listeners already registered for the type."""
        self._listeners[event_type].insert(0, listener)

    def publish_event(self, event):
        # A listener may register further listeners; they take effect from the next event.
        for listener in list(self._listeners[event.event_type]):
            if listener(event) is True:
                break
