"""Health check of a live cache, read-only:

    python -m corvex_mod_mirexa_data.doctor REDIS_URL [ORDER_BOOK_ID ...]

For each instrument (by default every instrument the cache holds anything of, found with SCAN)
it reports the number of cached bars and ticks, the newest bar and tick times, whether a
snapshot and a settlement price exist, and every entry that the plug-in's readers could not
use: a key of the wrong Redis type, a value that is not UTF-8 JSON, JSON that is not an object,
an object without "datetime" or with a "datetime" of the wrong shape, a list out of time
order, a settlement price that is not a number.

Exit status: 0 when everything fits, 1 when anything is malformed, 2 when the cache cannot be
read (bad URL, unreachable server, refused credentials). Only read commands are sent, and the
password of the URL is never shown.
"""
import argparse
import datetime
import math
import sys

import redis
import simplejson as json

from corvex_mod_mirexa_data.live_cache import LiveCache, Redis

# Elements read per LRANGE, so that a long tick list never arrives in one reply.
CHUNK = 1000
SETTLEMENT_KEY = "settlement"
BAR_SHAPE = ("YYYYMMDDHHMMSS", (14,))
# Ticks and snapshots carry milliseconds (17 digits); any integer whose first 14 digits are the
# date-time is read the same way by the data source.
TICK_SHAPE = ("YYYYMMDDHHMMSSmmm", (14, 15, 16, 17))

_JSON_KINDS = {list: "an array", str: "a string", bool: "a boolean", type(None): "null", int: "a number",
               float: "a number"}


class CachedInstrument:
    """What the cache holds of one instrument."""

    def __init__(self, order_book_id):
        self.order_book_id = order_book_id
        self.bars = 0
        self.ticks = 0
        self.newest_bar = None
        self.newest_tick = None
        self.snapshot = False
        self.settlement = False
        self.problems = []  # (key with position, what is wrong)


def _address(client):
    # The client's repr shows its address with the password replaced by ***.
    text = repr(client)
    return text[1:-1].split(" ", 1)[-1] if text.startswith("<") else text


def _scrub(text, client):
    """`text` without the client's password, whatever produced it."""
    password = None
    try:
        password = client.connection_pool.connection_kwargs.get("password")
    except AttributeError:
        pass
    if password:
        text = text.replace(str(password), "***")
    return text


def _shown(value, limit=40):
    text = repr(value)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _decode(raw):
    """(object, None) for a JSON object, else (None or the object, what is wrong)."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return None, "not UTF-8 text ({})".format(e.reason)
    try:
        value = json.loads(text)
    except (ValueError, RecursionError) as e:
        return None, "not JSON ({})".format(str(e) or type(e).__name__)
    if not isinstance(value, dict):
        return None, "JSON that is {}, not an object".format(_JSON_KINDS.get(type(value), type(value).__name__))
    return value, None


def _moment(obj, shape):
    """(the entry's time, None) or (None, what is wrong with its "datetime")."""
    name, digits = shape
    if "datetime" not in obj:
        return None, 'no "datetime"'
    value = obj["datetime"]
    if isinstance(value, bool) or not isinstance(value, int):
        return None, '"datetime" {} is not an integer {}'.format(_shown(value), name)
    text = str(value)
    if value < 0 or len(text) not in digits:
        return None, '"datetime" {} is not of the shape {}'.format(text, name)
    try:
        moment = datetime.datetime.strptime(text[:14], "%Y%m%d%H%M%S")
    except ValueError:
        return None, '"datetime" {} is no valid date-time {}'.format(text, name)
    if len(text) == 17:
        moment = moment.replace(microsecond=int(text[14:]) * 1000)
    return moment, None


def _wrong_type(found, expected):
    return "a {} where the cache keeps a {}".format(found, expected)


def _read_list(client, key, shape, problems):
    """(number of elements, newest time) of a list of JSON objects; problems appended."""
    kind = client.type(key).decode()
    if kind == "none":
        return 0, None
    if kind != "list":
        problems.append((key, _wrong_type(kind, "list")))
        return 0, None
    length = client.llen(key)
    previous = None  # the time of the newest well-formed entry so far
    for start in range(0, length, CHUNK):
        for offset, raw in enumerate(client.lrange(key, start, min(start + CHUNK, length) - 1)):
            position = "{}[{}]".format(key, start + offset)
            moment = None
            obj, problem = _decode(raw)
            if problem is None:
                moment, problem = _moment(obj, shape)
            if problem is not None:
                problems.append((position, problem))
                continue
            if previous is not None and moment < previous:
                problems.append((position, "older ({}) than the entry before it ({})".format(moment, previous)))
            previous = moment
    return length, previous


def _read_snapshot(client, key, problems):
    kind = client.type(key).decode()
    if kind == "none":
        return False
    if kind != "string":
        problems.append((key, _wrong_type(kind, "string")))
        return True
    raw = client.get(key)
    if raw is None:  # gone since TYPE
        return False
    obj, problem = _decode(raw)
    if problem is None:
        _, problem = _moment(obj, TICK_SHAPE)
    if problem is not None:
        problems.append((key, problem))
    return True


def _settlement_kind(client, problems):
    kind = client.type(SETTLEMENT_KEY).decode()
    if kind not in ("none", "hash"):
        problems.append((SETTLEMENT_KEY, _wrong_type(kind, "hash")))
    return kind


def _read_settlement(client, order_book_id, problems):
    raw = client.hget(SETTLEMENT_KEY, order_book_id)
    if raw is None:
        return False
    try:
        price = float(raw)
    except ValueError:
        price = None
    if price is None or not math.isfinite(price):
        problems.append(("{}[{}]".format(SETTLEMENT_KEY, order_book_id),
                         "{} is not a finite decimal number".format(_shown(raw))))
    return True


def cached_order_book_ids(client, settlement_kind, problems):
    """Every instrument with a bar list, tick list, snapshot or settlement price, by SCAN."""
    found = set()
    for raw in client.scan_iter(count=CHUNK):
        try:
            key = raw.decode("utf-8")
        except UnicodeDecodeError:
            problems.append((_shown(raw), "a key that is not UTF-8 text"))
            continue
        if key == SETTLEMENT_KEY:
            continue
        for prefix in (LiveCache.tick_prefix, LiveCache.snapshot_prefix):
            if key.startswith(prefix) and len(key) > len(prefix):
                key = key[len(prefix):]
                break
        found.add(key)
    if settlement_kind == "hash":
        for field, _ in client.hscan_iter(SETTLEMENT_KEY, count=CHUNK):
            try:
                found.add(field.decode("utf-8"))
            except UnicodeDecodeError:
                problems.append(("{}[{}]".format(SETTLEMENT_KEY, _shown(field)), "a field that is not UTF-8 text"))
    return sorted(found)


def examine(client, order_book_ids=None):
    """The instruments of the cache behind `client` (all of them when `order_book_ids` is empty),
    and the problems that belong to no single instrument."""
    general: list = []
    settlement_kind = _settlement_kind(client, general)
    if not order_book_ids:
        order_book_ids = cached_order_book_ids(client, settlement_kind, general)
    instruments = []
    for order_book_id in dict.fromkeys(order_book_ids):
        item = CachedInstrument(order_book_id)
        item.bars, item.newest_bar = _read_list(client, order_book_id, BAR_SHAPE, item.problems)
        item.ticks, item.newest_tick = _read_list(client, LiveCache.tick_prefix + order_book_id, TICK_SHAPE,
                                                  item.problems)
        item.snapshot = _read_snapshot(client, LiveCache.snapshot_prefix + order_book_id, item.problems)
        if settlement_kind == "hash":
            item.settlement = _read_settlement(client, order_book_id, item.problems)
        instruments.append(item)
    return instruments, general


def _time_text(moment, milliseconds=False):
    if moment is None:
        return "-"
    text = moment.strftime("%Y-%m-%d %H:%M:%S")
    return text + ".{:03d}".format(moment.microsecond // 1000) if milliseconds else text


def report(instruments, general, out):
    """Writes the report; returns the number of malformed entries."""
    width = max([len(item.order_book_id) for item in instruments] + [13])
    for item in instruments:
        out.write("{:<{}}  bars {:>6} (newest {})  ticks {:>6} (newest {})  snapshot {}  settlement {}\n".format(
            item.order_book_id, width, item.bars, _time_text(item.newest_bar), item.ticks,
            _time_text(item.newest_tick, milliseconds=True), "yes" if item.snapshot else "no",
            "yes" if item.settlement else "no"))
        for where, what in item.problems:
            out.write("  malformed {}: {}\n".format(where, what))
    for where, what in general:
        out.write("malformed {}: {}\n".format(where, what))
    malformed = len(general) + sum(len(item.problems) for item in instruments)
    out.write("{} instrument{}, {} malformed entr{}\n".format(
        len(instruments), "" if len(instruments) == 1 else "s", malformed, "y" if malformed == 1 else "ies"))
    return malformed


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m corvex_mod_mirexa_data.doctor",
        description="Read a live cache and report, per instrument, the cached bars and ticks, their newest "
                    "times, snapshot and settlement price, and every entry that does not fit the cache layout. "
                    "Exit status 1 when anything is malformed, 2 when the cache cannot be read.")
    parser.add_argument("redis_url", metavar="REDIS_URL", help="the live cache, e.g. redis://127.0.0.1:6379/0")
    parser.add_argument("order_book_ids", nargs="*", metavar="ORDER_BOOK_ID",
                        help="instruments to examine (default: every instrument in the cache)")
    args = parser.parse_args(argv)
    try:
        client = Redis.from_url(args.redis_url)
    except ValueError as e:  # the message shows the URL redacted
        print("doctor: {}".format(e), file=sys.stderr)
        return 2
    try:
        client.ping()
        instruments, general = examine(client, args.order_book_ids)
    except (redis.exceptions.RedisError, ConnectionError, TimeoutError, OSError) as e:
        print(_scrub("doctor: cannot read the live cache at {}: {}".format(_address(client), e), client),
              file=sys.stderr)
        return 2
    print("live cache {}".format(_address(client)))
    return 1 if report(instruments, general, sys.stdout) else 0


if __name__ == "__main__":
    sys.exit(main())
