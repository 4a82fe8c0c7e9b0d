from corvex.core.events import EVENT, Event, EventBus


def test_event_carries_its_keywords():
    event = Event(EVENT.TICK, calendar_dt=1, tick="t")
    assert (event.event_type, event.calendar_dt, event.tick) == (EVENT.TICK, 1, "t")


def test_listeners_run_in_order_prepended_ones_first():
    bus, calls = EventBus(), []
    bus.add_listener(EVENT.BAR, lambda e: calls.append("strategy"))
    bus.add_listener(EVENT.BAR, lambda e: calls.append("analyser"))
    bus.prepend_listener(EVENT.BAR, lambda e: calls.append("board"))
    bus.prepend_listener(EVENT.BAR, lambda e: calls.append("first board"))
    bus.add_listener(EVENT.TICK, lambda e: calls.append("tick"))
    bus.publish_event(Event(EVENT.BAR))
    assert calls == ["first board", "board", "strategy", "analyser"]


def test_listener_returning_true_stops_the_event():
    bus, calls = EventBus(), []
    bus.add_listener(EVENT.BAR, lambda e: calls.append(1))
    bus.add_listener(EVENT.BAR, lambda e: True)
    bus.add_listener(EVENT.BAR, lambda e: calls.append(3))
    bus.publish_event(Event(EVENT.BAR))
    assert calls == [1]


def test_listener_added_while_publishing_hears_the_next_event_only():
    bus, calls = EventBus(), []

    def registering(event):
        calls.append("registering")
        bus.add_listener(EVENT.BAR, lambda e: calls.append("late"))

    bus.add_listener(EVENT.BAR, registering)
    bus.publish_event(Event(EVENT.BAR))
    assert calls == ["registering"]
