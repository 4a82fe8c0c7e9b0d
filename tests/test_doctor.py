"""The cache doctor, run as `python -m corvex_mod_mirexa_data.doctor` against a real redis-server."""
import json
import subprocess
import sys
import urllib.parse

import pytest

from corvex_mod_mirexa_data import doctor
from redis_process import running

BARS = [{"datetime": 20240104093100 + i * 100, "close": 10.0 + i} for i in range(3)]
TICKS = [{"datetime": 20240104093003000 + i * 3000, "date": 20240104, "time": 93003000 + i * 3000,
          "last": 10.0, "ask": [10.01], "bid": [10.0]} for i in range(4)]


def run_doctor(*arguments):
    result = subprocess.run([sys.executable, "-m", "corvex_mod_mirexa_data.doctor", *arguments],
                            capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout, result.stderr


def push(client, key, values):
    client.rpush(key, *[v if isinstance(v, (str, bytes)) else json.dumps(v) for v in values])


@pytest.fixture
def feeder(redis_server, redis_url):
    """A healthy cache: a stock with bars, ticks and a snapshot, a future with bars and a settlement price."""
    client = redis_server.client()
    push(client, "000001.XSHE", BARS)
    push(client, "tick_000001.XSHE", TICKS)
    client.set("snapshot:000001.XSHE", json.dumps(TICKS[-1]))
    push(client, "IF2401", BARS[:1])
    client.hset("settlement", "IF2401", "3512.4")
    return client


def lines_of(output, order_book_id):
    return [line for line in output.splitlines() if line.split() and line.split()[0] == order_book_id]


def test_healthy_cache(feeder, redis_url):
    code, out, err = run_doctor(redis_url)
    assert (code, err) == (0, "")
    stock, = lines_of(out, "000001.XSHE")
    assert "bars      3 (newest 2024-01-04 09:33:00)" in stock
    assert "ticks      4 (newest 2024-01-04 09:30:12.000)" in stock
    assert stock.endswith("snapshot yes  settlement no")
    future, = lines_of(out, "IF2401")
    assert "bars      1 (newest 2024-01-04 09:31:00)" in future and "ticks      0 (newest -)" in future
    assert future.endswith("snapshot no  settlement yes")
    assert out.splitlines()[-1] == "2 instruments, 0 malformed entries"


def test_named_instruments_only(feeder, redis_url):
    code, out, _ = run_doctor(redis_url, "IF2401", "600000.XSHG")
    assert code == 0
    assert lines_of(out, "000001.XSHE") == []
    assert "bars      0 (newest -)" in lines_of(out, "600000.XSHG")[0]
    assert out.splitlines()[-1] == "2 instruments, 0 malformed entries"


# (key, how it is written, the report line expected)
MALFORMED = [
    ("000001.XSHE", ["rpush", b"not json"], "000001.XSHE[3]: not JSON"),
    ("000001.XSHE", ["rpush", b"\xff\xfe{}"], "000001.XSHE[3]: not UTF-8 text"),
    ("000001.XSHE", ["rpush", "[1, 2]"], "000001.XSHE[3]: JSON that is an array, not an object"),
    ("000001.XSHE", ["rpush", '"20240104093400"'], "000001.XSHE[3]: JSON that is a string, not an object"),
    ("000001.XSHE", ["rpush", '{"close": 1.0}'], '000001.XSHE[3]: no "datetime"'),
    ("000001.XSHE", ["rpush", '{"datetime": "20240104093400"}'], '"datetime" \'20240104093400\' is not an integer'),
    ("000001.XSHE", ["rpush", '{"datetime": 20240104093400.0}'], "is not an integer"),
    ("000001.XSHE", ["rpush", '{"datetime": true}'], "is not an integer"),
    ("000001.XSHE", ["rpush", '{"datetime": 202401040934}'], '"datetime" 202401040934 is not of the shape YYYYMMDDHHMMSS'),
    # a tick's millisecond shape is no bar's
    ("000001.XSHE", ["rpush", '{"datetime": 20240104093400000}'], "is not of the shape YYYYMMDDHHMMSS"),
    ("000001.XSHE", ["rpush", '{"datetime": 20241304093400}'], '"datetime" 20241304093400 is no valid date-time'),
    ("000001.XSHE", ["rpush", '{"datetime": 20240104093000}'], "000001.XSHE[3]: older (2024-01-04 09:30:00)"),
    ("tick_000001.XSHE", ["rpush", '{"datetime": 2024010409301}'], "tick_000001.XSHE[4]: \"datetime\" 2024010409301"),
    ("tick_000001.XSHE", ["rpush", '{"last": 1.0}'], 'tick_000001.XSHE[4]: no "datetime"'),
    ("snapshot:000001.XSHE", ["set", '{"last": 1.0}'], 'snapshot:000001.XSHE: no "datetime"'),
    ("snapshot:000001.XSHE", ["set", "{"], "snapshot:000001.XSHE: not JSON"),
    ("600000.XSHG", ["set", json.dumps(BARS[0])], "600000.XSHG: a string where the cache keeps a list"),
    ("tick_600000.XSHG", ["hset", "datetime", "1"], "tick_600000.XSHG: a hash where the cache keeps a list"),
    ("snapshot:600000.XSHG", ["rpush", "{}"], "snapshot:600000.XSHG: a list where the cache keeps a string"),
    ("settlement", ["hset", "600000.XSHG", "n/a"], "settlement[600000.XSHG]: b'n/a' is not a finite decimal number"),
    ("settlement", ["hset", "600000.XSHG", "nan"], "is not a finite decimal number"),
]


@pytest.mark.parametrize("key, write, expected", MALFORMED, ids=[m[2][:40] for m in MALFORMED])
def test_malformed_entries(feeder, redis_url, key, write, expected):
    command, *values = write
    getattr(feeder, command)(key, *values)
    code, out, _ = run_doctor(redis_url)
    assert code == 1
    problems = [line.strip() for line in out.splitlines() if line.strip().startswith("malformed")]
    assert len(problems) == 1 and expected in problems[0]
    assert out.splitlines()[-1].endswith(", 1 malformed entry")


def test_tick_shapes_accepted(feeder, redis_url):
    # Any integer whose first 14 digits are the date-time is a tick time the data source reads.
    push(feeder, "tick_000001.XSHE", [{"datetime": 20240104093100}, {"datetime": 2024010409310050}])
    code, out, _ = run_doctor(redis_url, "000001.XSHE")
    assert code == 0 and "ticks      6" in out


def test_whole_lists_are_read(feeder, redis_url):
    # Past the first chunk, positions count from the head of the list; the newest time is the tail's.
    feeder.delete("000001.XSHE")
    bars = [{"datetime": 20240104090000 + (i // 60) * 10000 + (i % 60) * 100} for i in range(60 * 5)] * 8
    bars.sort(key=lambda b: b["datetime"])
    push(feeder, "000001.XSHE", bars)
    feeder.lset("000001.XSHE", doctor.CHUNK + 7, "oops")
    code, out, _ = run_doctor(redis_url, "000001.XSHE")
    assert code == 1
    assert "  malformed 000001.XSHE[{}]: not JSON".format(doctor.CHUNK + 7) in out
    assert out.splitlines()[-1] == "1 instrument, 1 malformed entry"
    assert "bars   2400 (newest 2024-01-04 13:59:00)" in out


def test_wrong_type_of_the_settlement_hash(redis_server, redis_url):
    redis_server.client().set("settlement", "3512.4")
    code, out, _ = run_doctor(redis_url)
    assert code == 1 and "malformed settlement: a string where the cache keeps a hash" in out


PASSWORD = "s3cr/et#pa?ss@word"
QUOTED = urllib.parse.quote(PASSWORD, safe="")


@pytest.fixture
def reader(redis_server, redis_url):
    """A password-protected user that may only read, and never list keys with KEYS."""
    admin = redis_server.client()
    admin.execute_command("ACL", "SETUSER", "doctor", "reset", "on", ">" + PASSWORD, "~*", "&*",
                          "+@read", "+@connection", "-keys")
    yield "redis://doctor:{}@127.0.0.1:{}/0".format(QUOTED, redis_server.port)
    admin.execute_command("ACL", "DELUSER", "doctor")


def assert_no_password(*texts):
    for text in texts:
        for piece in (PASSWORD, QUOTED, "s3cr", "et#pa", "ss@word"):
            assert piece not in text


def test_reads_only_and_hides_the_password(feeder, reader):
    feeder.rpush("000001.XSHE", "not json")
    code, out, err = run_doctor(reader)
    assert code == 1 and err == ""
    assert "000001.XSHE[3]: not JSON" in out and "IF2401" in out
    assert "redis://doctor:***@127.0.0.1" in out
    assert_no_password(out, err)


def test_connection_errors(redis_server, reader):
    down = running()
    port = down.port
    down.close()
    cases = [
        ("redis://doctor:{}@127.0.0.1:{}/0".format(QUOTED, port), "cannot read the live cache at redis://doctor:***@"),
        (reader.replace(QUOTED, QUOTED + "x"), "cannot read the live cache at redis://doctor:***@"),
        ("redis://:{}@127.0.0.1:{}/0".format(PASSWORD, redis_server.port), "is not a valid Redis URL"),
    ]
    for url, message in cases:
        code, out, err = run_doctor(url)
        assert code == 2 and message in err and out == ""
        assert_no_password(out, err)


def test_wrong_arguments():
    code, _, err = run_doctor()
    assert code == 2 and "REDIS_URL" in err
