"""Replay one day into a live cache in step with a paper-trading run of the same process.

A live feeder publishes on its own clock, and a paper-trading event source keeps only the newest
of the bars (and ticks of one instrument) that queued while the strategy was busy. To compare a
paper run with a backtest decision by decision, the feeder here waits, before each step that
follows a publication the run listens to, until the run has received that publication and has
handled it (its event source has started its next timed read of "market_event"). Nothing is
dropped for being stale, and every query of the strategy sees the cache as the feeder had
written it by the time of the event.

    tap = Tap()
    tap.install(env.event_source)      # once the plug-in's start-up has installed the source
    feed_day(redis_url, day, ids, tap)  # in a thread, while the runner iterates the source

The waits are bounded (``timeout`` seconds per publication); a run that stops listening makes
``feed_day`` raise ``TimeoutError``.
"""
import threading
import time

from corvex.replay import MARKET_EVENT_CHANNEL, clear, day_timeline, _client, _kovrac

WAIT_TIMEOUT = 30.0


class _TapPubSub:
    """A redis-py pub/sub object that tells the tap what it received and when a timed read starts."""

    def __init__(self, pubsub, tap):
        self._pubsub = pubsub
        self._tap = tap
        self._market = False

    def subscribe(self, *args, **kwargs):
        names = [a.decode() if isinstance(a, bytes) else str(a) for a in args] + list(kwargs)
        if MARKET_EVENT_CHANNEL in names:
            self._market = True
        return self._pubsub.subscribe(*args, **kwargs)

    def get_message(self, ignore_subscribe_messages=False, timeout=0.0):
        if self._market and timeout:
            self._tap._timed_read()
        message = self._pubsub.get_message(ignore_subscribe_messages=ignore_subscribe_messages, timeout=timeout)
        if message is not None and message.get("type") == "message":
            channel = message["channel"]
            self._tap._note_receipt(channel.decode() if isinstance(channel, bytes) else channel)
        return message

    def __getattr__(self, name):
        return getattr(self._pubsub, name)


class _TapClient:
    """The event source's redis client, with tapped pub/sub objects."""

    def __init__(self, client, tap):
        self._client = client
        self._tap = tap

    def pubsub(self, *args, **kwargs):
        return _TapPubSub(self._client.pubsub(*args, **kwargs), self._tap)

    def __getattr__(self, name):
        return getattr(self._client, name)


class Tap:
    """What a paper-trading event source received, and whether it has handled it."""

    def __init__(self):
        self._cond = threading.Condition()
        self._received = {}
        self._reads = 0  # timed reads of "market_event" started
        self._reads_at_receipt = 0

    def install(self, source):
        """Taps the clients of `source` (a PaperEvents or TickPaperEvents); its next pass uses them."""
        for name in ("_redis", "_bar_redis", "_tick_redis"):
            client = getattr(source, name, None)
            if client is not None and not isinstance(client, _TapClient):
                setattr(source, name, _TapClient(client, self))

    def _timed_read(self):
        with self._cond:
            self._reads += 1
            self._cond.notify_all()

    def _note_receipt(self, channel):
        with self._cond:
            self._received[channel] = self._received.get(channel, 0) + 1
            self._reads_at_receipt = self._reads
            self._cond.notify_all()

    def received(self, channel):
        with self._cond:
            return self._received.get(channel, 0)

    def wait_handled(self, expected, timeout=WAIT_TIMEOUT, received_only=False):
        """Waits until every channel of `expected` (channel -> publications) was received and the
        source started a timed read after the last receipt (only received with `received_only`);
        False on timeout."""
        def handled():
            return (all(self._received.get(c, 0) >= n for c, n in expected.items())
                    and (received_only or self._reads > self._reads_at_receipt))
        with self._cond:
            return self._cond.wait_for(handled, timeout)


def wait_subscribed(client, channel=MARKET_EVENT_CHANNEL, timeout=WAIT_TIMEOUT):
    """Waits until some client subscribed to `channel`; False on timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if dict(client.pubsub_numsub(channel)).get(channel.encode(), 0):
            return True
        time.sleep(0.02)
    return False


def feed_day(redis, day, order_book_ids, tap, *, until=None, before_step=None, timeout=WAIT_TIMEOUT):
    """Replays `day` of `order_book_ids` into the cache at `redis` (URL or client) in step with
    the tapped run; returns the number of publications the run received.

    `until` (a datetime): the steps after it are left out, but "after_trading" is still announced.
    `before_step(step)`, when given, is called before each step (tests use it to break things);
    when it publishes itself, it returns {channel: publications that reached the run}, and the
    run handles those before the step. When the feed fails, it still announces "after_trading"
    (best effort), so that a run attached with `attach` ends instead of waiting for more.
    """
    client = _client(redis)
    timeline = day_timeline(day, order_book_ids, _kovrac())
    end = next(step.publication for step in reversed(timeline.steps) if step.publication is not None
               and step.publication[1].startswith("after_trading"))
    try:
        return _feed(client, timeline, tap, until, before_step, timeout)
    except BaseException:
        try:
            client.publish(*end)
        except Exception:
            pass  # the server is gone: the run's own deadline has to end it
        raise


def _feed(client, timeline, tap, until, before_step, timeout):
    def wait(expected, received_only=False):
        if not tap.wait_handled(expected, timeout, received_only):
            raise TimeoutError("the paper-trading run did not handle {} within {} s".format(expected, timeout))

    clear(client, timeline.order_book_ids + timeline.missing)
    if not wait_subscribed(client, timeout=timeout):
        raise TimeoutError("no paper-trading run subscribed to {!r} within {} s".format(MARKET_EVENT_CHANNEL, timeout))
    expected = {}
    pending = False
    for step in timeline.steps:
        publication = step.publication
        is_end = publication is not None and publication[1].startswith("after_trading")
        if until is not None and step.at > until and not is_end:
            continue
        if pending:
            wait(expected)
            pending = False
        if before_step is not None:
            extra = before_step(step)
            if extra:
                for channel, count in extra.items():
                    expected[channel] = expected.get(channel, 0) + count
                wait(expected)
        pipe = client.pipeline(transaction=False)
        for name, *arguments in step.writes:
            getattr(pipe, name)(*arguments)
        if publication is not None:
            pipe.publish(*publication)
        results = pipe.execute()
        if publication is not None and results[-1]:
            expected[publication[0]] = expected.get(publication[0], 0) + 1
            pending = True
    # The run ends after the after-trading event: it reads no more, so only its receipt is awaited.
    if pending:
        wait(expected, received_only=True)
    return sum(expected.values())


class _UntilAfterTrading:
    """An event source that ends its events after the first after-trading event of `source`."""

    def __init__(self, source):
        self.source = source

    def events(self, start_date, end_date, frequency):
        from corvex.core.events import EVENT

        events = iter(self.source.events(start_date, end_date, frequency))
        try:
            for event in events:
                yield event
                if event.event_type == EVENT.AFTER_TRADING:
                    return
        finally:
            close = getattr(events, "close", None)
            if close is not None:
                close()

    def __getattr__(self, name):
        return getattr(self.source, name)


def attach(env, tap):
    """Taps the paper-trading event source of `env` and makes the run end after its after-trading
    event. Call it after start-up and before the events start (from the strategy's init)."""
    source = env.event_source
    tap.install(source)
    env.set_event_source(_UntilAfterTrading(source))
    return source
