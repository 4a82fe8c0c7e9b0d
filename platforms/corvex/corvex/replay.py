"""Replay of one historical trading day into a Redis live cache, as the live feeder writes it.

The data come from the data-service client ``kovrac`` (the stand-in's synthetic day). For
every instrument the replay keeps, in the server:

- the bar list under the bare order_book_id (one JSON object per minute bar, oldest first),
  appended when the bar closes;
- the tick list "tick_<id>" (one JSON object per tick), appended as each tick arrives, and the
  same tick published on the channel "tick_<id>";
- the snapshot string "snapshot:<id>", the newest tick;
- the futures settlement price in the hash "settlement", written at the end of the day.

On the channel "market_event" it announces, as "<word> <ISO date-time>": "before_trading"
(on the evening before a night session, and again before the day session), "open_auction"
(before the day session), "bar" once per bar time after every bar of that time is stored, and
"after_trading" after the settlement prices. Data are always stored before they are announced.

``replay(...)`` paces the day by its own clock (``speed`` times real time, or "max"); with
``until`` it only fills the cache up to that time and announces nothing.

    corvex-replay --speed 60 000001.XSHE A88
    corvex-replay --until 14:30 --day 2024-01-04 000001.XSHE
"""
import argparse
import datetime
import json
import math
import sys
import time
import urllib.parse
from dataclasses import dataclass, field

DEFAULT_REDIS_URL = "redis://127.0.0.1:6379/0"
MARKET_EVENT_CHANNEL = "market_event"
TICK_PREFIX = "tick_"
SNAPSHOT_PREFIX = "snapshot:"
SETTLEMENT_KEY = "settlement"
LEVELS = 5

# Where the announcements stand relative to the data: the open auction ends this long before a
# session opens, before-trading comes this long before the auction, after-trading this long
# after the last bar.
AUCTION_LEAD = datetime.timedelta(minutes=5)
BEFORE_TRADING_LEAD = datetime.timedelta(minutes=30)
AFTER_TRADING_LAG = datetime.timedelta(minutes=30)
# A night session runs from the evening until before this time of the next calendar day; a
# clock time from NIGHT_START on is an evening time.
NIGHT_END = datetime.time(4, 0)
NIGHT_START = datetime.time(19, 0)
# Commands sent in one round trip when nothing has to wait.
BATCH_COMMANDS = 2000

# Order of steps that share one time: the auction and before-trading open the day, the ticks of
# a minute come before the bar that closes it, after-trading ends the day.
_BEFORE_TRADING, _OPEN_AUCTION, _TICK, _BAR, _AFTER_TRADING = range(5)


@dataclass(frozen=True)
class Step:
    """What happens at one time of the day: the writes, then at most one publication."""

    at: datetime.datetime
    rank: int
    writes: tuple  # (redis method name, *arguments)
    publication: tuple = None  # (channel, payload)


@dataclass
class Timeline:
    day: datetime.date
    order_book_ids: list  # as stored: continuous contracts resolved to their dominant contract
    steps: list
    bars: dict = field(default_factory=dict)  # order_book_id -> number of bars of the day
    ticks: dict = field(default_factory=dict)
    evening: datetime.date = None  # calendar date of the night session's evening
    missing: list = field(default_factory=list)  # instruments without bars that day (suspended, not listed)


@dataclass
class ReplaySummary:
    day: datetime.date
    order_book_ids: list
    bars: int  # bar records written
    ticks: int  # tick records written
    messages: int  # publications sent (0 when filling)
    until: datetime.datetime = None  # the fill's cut-off, None for a full replay
    missing: list = field(default_factory=list)  # instruments without data that day

    def __str__(self):
        what = "filled up to {}".format(self.until) if self.until else "replayed"
        text = "{} {}: {} bars, {} ticks, {} messages".format(
            self.day, ", ".join(self.order_book_ids), self.bars, self.ticks, self.messages)
        text = "{} {}".format(what, text) if self.until is None else "{}, {}".format(text, what)
        if self.missing:
            text += " (no data: {})".format(", ".join(self.missing))
        return text


def _kovrac():
    try:
        import kovrac
    except ImportError:
        raise RuntimeError("the replay reads its data through the data-service client kovrac, which is not "
                           "installed (pip install -e platforms/kovrac)") from None
    return kovrac


def _to_date(value):
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    text = str(value).strip()
    for pattern in ("%Y-%m-%d", "%Y%m%d"):
        try:
            return datetime.datetime.strptime(text, pattern).date()
        except ValueError:
            pass
    raise ValueError("day {!r} is not a date: use YYYY-MM-DD or YYYYMMDD".format(value))


def latest_trading_date(kovrac=None):
    """The newest trading date up to today, the default day of a replay."""
    kovrac = kovrac or _kovrac()
    today = datetime.date.today()
    return kovrac.get_trading_dates(today - datetime.timedelta(days=30), today)[-1]


def _previous_trading_date(kovrac, day):
    dates = [d for d in kovrac.get_trading_dates(day - datetime.timedelta(days=40), day) if d < day]
    return dates[-1] if dates else day - datetime.timedelta(days=1)


def resolve_order_book_id(order_book_id, day, kovrac=None):
    """The contract whose data the cache holds: a continuous futures contract ("A88") is stored
    under the dominant contract of `day`, as the paper-trading data source reads it."""
    kovrac = kovrac or _kovrac()
    instrument = kovrac.instruments(order_book_id)
    if getattr(instrument, "type", None) != "Future" or not order_book_id.endswith("88"):
        return order_book_id
    dominant = kovrac.get_dominant_future(instrument.underlying_symbol, day, day)
    if dominant is None or len(dominant) == 0:
        raise ValueError("{} has no dominant contract on {}".format(order_book_id, day))
    return str(dominant.iloc[-1])


def _number(value):
    value = float(value)
    return value if math.isfinite(value) else None


def _date_number(ts):
    return ts.year * 10000 + ts.month * 100 + ts.day


def _datetime_number(ts):
    return int(ts.strftime("%Y%m%d%H%M%S"))


def bar_record(ts, row):
    """The cached JSON object of one minute bar ending at `ts`."""
    record = {name: _number(value) for name, value in row.items() if name != "trading_date"}
    record["datetime"] = _datetime_number(ts)
    record["trading_date"] = _date_number(row["trading_date"] if "trading_date" in row else ts)
    return record


def tick_record(order_book_id, ts, row):
    """The cached JSON object of one tick at `ts` (also the snapshot, and the channel payload)."""
    millisecond = ts.microsecond // 1000
    tick = {
        "order_book_id": order_book_id,
        "datetime": _datetime_number(ts) * 1000 + millisecond,
        "date": _date_number(ts),
        "time": int(ts.strftime("%H%M%S")) * 1000 + millisecond,
        "trading_date": _date_number(row["trading_date"] if "trading_date" in row else ts),
        "ask": [_number(row["a{}".format(i)]) for i in range(1, LEVELS + 1)],
        "bid": [_number(row["b{}".format(i)]) for i in range(1, LEVELS + 1)],
        "ask_vol": [_number(row["a{}_v".format(i)]) for i in range(1, LEVELS + 1)],
        "bid_vol": [_number(row["b{}_v".format(i)]) for i in range(1, LEVELS + 1)],
    }
    for name in ("open", "last", "high", "low", "prev_close", "limit_up", "limit_down", "volume",
                 "total_turnover", "open_interest"):
        if name in row:
            tick[name] = _number(row[name])
    return tick


def market_event(word, at):
    """A "market_event" payload: the event word and the time as one ISO token."""
    return "{} {}".format(word, at.isoformat(timespec="seconds"))


def _records(frame):
    index = frame.index.get_level_values(-1)
    return zip((ts.to_pydatetime() for ts in index), frame.to_dict("records"))


def day_timeline(day, order_book_ids, kovrac=None):
    """Every step of `day` for `order_book_ids`, in time order."""
    kovrac = kovrac or _kovrac()
    day = _to_date(day)
    if day not in kovrac.get_trading_dates(day, day):
        raise ValueError("{} is not a trading date".format(day))
    if isinstance(order_book_ids, str):
        order_book_ids = [order_book_ids]
    resolved = list(dict.fromkeys(resolve_order_book_id(oid, day, kovrac) for oid in order_book_ids))
    if not resolved:
        raise ValueError("no order_book_id to replay")
    night_end = datetime.datetime.combine(day, NIGHT_END)
    timeline = Timeline(day, [], [])
    steps = timeline.steps
    bars_at = {}
    night_opens, day_opens, closes = [], [], []
    for oid in resolved:
        bars = kovrac.get_price(oid, day, day, frequency="1m", adjust_type="none")
        if bars is None or len(bars) == 0:
            timeline.missing.append(oid)
            continue
        timeline.order_book_ids.append(oid)
        count = 0
        for ts, row in _records(bars):
            bars_at.setdefault(ts, []).append(("rpush", oid, json.dumps(bar_record(ts, row))))
            count += 1
            if ts < night_end:
                night_opens.append(ts - datetime.timedelta(minutes=1))
            else:
                day_opens.append(ts - datetime.timedelta(minutes=1))
            closes.append(ts)
        timeline.bars[oid] = count
        timeline.ticks[oid] = 0
        ticks = kovrac.get_price(oid, day, day, frequency="tick")
        if ticks is not None:
            for ts, row in _records(ticks):
                payload = json.dumps(tick_record(oid, ts, row))
                steps.append(Step(ts, _TICK, (("rpush", TICK_PREFIX + oid, payload),
                                              ("set", SNAPSHOT_PREFIX + oid, payload)),
                                  (TICK_PREFIX + oid, payload)))
                timeline.ticks[oid] += 1
    if not timeline.order_book_ids:
        raise ValueError("no minute bars of {} on {} (not listed or suspended)".format(", ".join(resolved), day))
    for ts, writes in bars_at.items():
        steps.append(Step(ts, _BAR, tuple(writes), (MARKET_EVENT_CHANNEL, market_event("bar", ts))))

    if night_opens:
        auction = min(night_opens) - AUCTION_LEAD
        timeline.evening = auction.date()
        before = auction - BEFORE_TRADING_LEAD
        steps.append(Step(before, _BEFORE_TRADING, (), (MARKET_EVENT_CHANNEL, market_event("before_trading", before))))
    else:
        timeline.evening = _previous_trading_date(kovrac, day)
    if day_opens:
        auction = min(day_opens) - AUCTION_LEAD
        before = auction - BEFORE_TRADING_LEAD
        steps.append(Step(before, _BEFORE_TRADING, (), (MARKET_EVENT_CHANNEL, market_event("before_trading", before))))
        steps.append(Step(auction, _OPEN_AUCTION, (), (MARKET_EVENT_CHANNEL, market_event("open_auction", auction))))

    after = max(closes) + AFTER_TRADING_LAG
    settlements = []
    for oid in timeline.order_book_ids:
        if getattr(kovrac.instruments(oid), "type", None) != "Future":
            continue
        day_bar = kovrac.get_price(oid, day, day, frequency="1d", fields=["settlement"], adjust_type="none")
        if day_bar is not None and len(day_bar):
            price = _number(day_bar["settlement"].iloc[-1])
            if price is not None:
                settlements.append(("hset", SETTLEMENT_KEY, oid, repr(price)))
    steps.append(Step(after, _AFTER_TRADING, tuple(settlements),
                      (MARKET_EVENT_CHANNEL, market_event("after_trading", after))))
    steps.sort(key=lambda step: (step.at, step.rank))
    return timeline


def until_datetime(until, timeline):
    """The cut-off of a fill: a date-time as given, or a clock time of the replayed trading day
    (from 19:00 the evening of its night session, before 04:00 the night after that evening)."""
    if isinstance(until, datetime.datetime):
        return until
    if not isinstance(until, datetime.time):
        text = str(until).strip()
        for pattern in ("%H:%M", "%H:%M:%S"):
            try:
                until = datetime.datetime.strptime(text, pattern).time()
                break
            except ValueError:
                pass
        else:
            raise ValueError("until {!r} is not a clock time: use HH:MM or HH:MM:SS".format(until))
    if until >= NIGHT_START:
        return datetime.datetime.combine(timeline.evening, until)
    if until < NIGHT_END:
        return datetime.datetime.combine(timeline.evening + datetime.timedelta(days=1), until)
    return datetime.datetime.combine(timeline.day, until)


def parse_speed(speed):
    """None for "max" (no pacing), else the positive factor over real time."""
    if isinstance(speed, str):
        if speed.strip().lower() == "max":
            return None
        try:
            speed = float(speed)
        except ValueError:
            raise ValueError("speed {!r} is neither a number nor \"max\"".format(speed)) from None
    speed = float(speed)
    if not math.isfinite(speed) or speed <= 0:
        raise ValueError("speed must be a positive number or \"max\", got {!r}".format(speed))
    return speed


def redacted_url(url):
    """`url` with its password shown as ***."""
    try:
        parts = urllib.parse.urlsplit(url)
        netloc = parts.netloc
        if "@" in netloc:
            user_info, host = netloc.rsplit("@", 1)
            user = user_info.split(":", 1)[0] if ":" in user_info else ""
            netloc = "{}:***@{}".format(user, host)
        query = urllib.parse.urlencode([(k, "***" if k == "password" else v)
                                        for k, v in urllib.parse.parse_qsl(parts.query)], safe="*")
        return urllib.parse.urlunsplit((parts.scheme, netloc, parts.path, query, parts.fragment))
    except ValueError:
        return "<a Redis URL>"


def _client(redis_or_url):
    if not isinstance(redis_or_url, str):
        return redis_or_url
    import redis

    return redis.Redis.from_url(redis_or_url)


def clear(client, order_book_ids):
    """Drops what the cache holds for `order_book_ids`, so a replay starts from an empty day."""
    pipe = client.pipeline(transaction=False)
    for oid in order_book_ids:
        pipe.delete(oid, TICK_PREFIX + oid, SNAPSHOT_PREFIX + oid)
        pipe.hdel(SETTLEMENT_KEY, oid)
    pipe.execute()


def replay(redis, day, order_book_ids, speed="max", until=None, *, progress=True, sleep=time.sleep,
           clock=time.monotonic):
    """Replays `day` (None: the newest trading day) of `order_book_ids` into the live cache at
    `redis` (a URL or a client).

    `speed`: "max" (as fast as possible) or a factor over real time (1: real time, 60: a minute
    a second); waits go through `sleep` and `clock`. `until` (a clock time "HH:MM", a
    `datetime.time` or a `datetime.datetime`): only fill the cache with what the feeder had
    written by then, without pacing and without publishing. The cache's keys of these
    instruments are cleared first. Returns a `ReplaySummary`.
    """
    kovrac = _kovrac()
    rate = parse_speed(speed)
    client = _client(redis)
    client.ping()  # an unreachable server fails here, before the day is read
    timeline = day_timeline(latest_trading_date(kovrac) if day is None else day, order_book_ids, kovrac)
    cutoff = None if until is None else until_datetime(until, timeline)
    steps = timeline.steps if cutoff is None else [step for step in timeline.steps if step.at <= cutoff]
    publishing = cutoff is None
    pacing = publishing and rate is not None
    clear(client, timeline.order_book_ids + timeline.missing)

    from tqdm import tqdm

    bars = ticks = messages = 0
    pipe = client.pipeline(transaction=False)
    queued = 0
    started = clock()
    first = steps[0].at if steps else None
    label = "fill {}".format(timeline.day) if cutoff else "replay {}".format(timeline.day)
    with tqdm(total=len(steps), desc=label, unit="step", disable=not progress, file=sys.stderr) as bar:
        for step in steps:
            if pacing:
                wait = (step.at - first).total_seconds() / rate - (clock() - started)
                if wait > 0:
                    if queued:
                        pipe.execute()
                        queued = 0
                    sleep(wait)
            for name, *arguments in step.writes:
                getattr(pipe, name)(*arguments)
                queued += 1
            if step.rank == _BAR:
                bars += len(step.writes)
            elif step.rank == _TICK:
                ticks += 1
            if publishing and step.publication:
                pipe.publish(*step.publication)
                queued += 1
                messages += 1
            if queued and (pacing or queued >= BATCH_COMMANDS):
                pipe.execute()
                queued = 0
            bar.set_postfix_str(step.at.strftime("%m-%d %H:%M:%S"), refresh=False)
            bar.update(1)
        if queued:
            pipe.execute()
    return ReplaySummary(timeline.day, timeline.order_book_ids, bars, ticks, messages, cutoff, timeline.missing)


def fill(redis, day, order_book_ids, until, *, progress=False):
    """Fills the live cache with `day` up to `until` and announces nothing (see `replay`)."""
    return replay(redis, day, order_book_ids, until=until, progress=progress)


def _parser():
    parser = argparse.ArgumentParser(
        prog="corvex-replay",
        description="Replay one historical trading day of the data-service client into a Redis live cache, "
                    "as the live feeder writes it: bar and tick lists, snapshots, settlement prices, the "
                    "\"market_event\" announcements and the \"tick_<id>\" publications.")
    parser.add_argument("order_book_ids", nargs="+", metavar="ORDER_BOOK_ID",
                        help="instruments to replay; a continuous future (A88) replays its dominant contract")
    parser.add_argument("--redis-url", default=DEFAULT_REDIS_URL, help="Redis server of the live cache "
                        "(default: %(default)s)")
    parser.add_argument("--day", help="trading day YYYY-MM-DD (default: the newest trading day up to today)")
    parser.add_argument("--speed", default="1", help="factor over real time (1: real time, 60: a minute per "
                        "second) or \"max\" for as fast as possible (default: %(default)s)")
    parser.add_argument("--until", metavar="HH:MM", help="only fill the cache up to this time of the day, at "
                        "once and without publishing (19:00 and later: the evening of the night session)")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    import redis

    try:
        parse_speed(args.speed)
        client = redis.Redis.from_url(args.redis_url)
    except ValueError as e:
        parser.error(str(e) if "speed" in str(e) else "invalid --redis-url {}".format(redacted_url(args.redis_url)))
    try:
        summary = replay(client, args.day, args.order_book_ids, speed=args.speed, until=args.until,
                         progress=not args.no_progress)
    except redis.exceptions.RedisError as e:
        print("corvex-replay: Redis at {} failed: {}".format(redacted_url(args.redis_url), e), file=sys.stderr)
        return 2
    except ValueError as e:
        print("corvex-replay: {}".format(e), file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("corvex-replay: stopped", file=sys.stderr)
        return 130
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
