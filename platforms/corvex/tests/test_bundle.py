import datetime

import h5py
import pandas as pd
import pytest

from corvex.data.bundle import AutomaticUpdateBundle
from corvex.model.instrument import Instrument

DT = datetime.datetime
AU = Instrument({"order_book_id": "AU2406", "type": "Future"})

# What the data service knows: one record per day, stamped 09:00 like open-auction rows.
SERVICE = {
    "AU2406": [(DT(2024, 1, d, 9), float(d), float(10 * d)) for d in (2, 3, 4, 5, 8, 9, 10)],
}


class FakeApi:
    def __init__(self, answer=None):
        self.calls = []
        self._answer = answer

    def __call__(self, order_book_id, start_date, end_date, fields):
        self.calls.append((order_book_id, start_date, end_date, list(fields)))
        if self._answer is not None:
            return self._answer
        rows = [r for r in SERVICE.get(order_book_id, []) if start_date <= r[0].date() <= end_date]
        if not rows:
            return None
        index = pd.MultiIndex.from_tuples([(order_book_id, r[0]) for r in rows], names=["order_book_id", "datetime"])
        return pd.DataFrame({"volume": [r[1] for r in rows], "turnover": [r[2] for r in rows]}, index=index)


def make_bundle(tmp_path, api, end_date, **kwargs):
    return AutomaticUpdateBundle(path=str(tmp_path), filename="open_auction_volume.h5", api=api,
                                 fields=["volume", "turnover"], end_date=end_date, **kwargs)


def stored_days(tmp_path):
    with h5py.File(tmp_path / "open_auction_volume.h5", "r") as h5:
        return list(h5["AU2406"]["trading_dt"])


def test_first_fetch_covers_start_to_end_date(tmp_path):
    api = FakeApi()
    bundle = make_bundle(tmp_path, api, end_date=datetime.date(2024, 1, 4))
    record = bundle.get_data(AU, DT(2024, 1, 3, 9, 31))
    assert record["volume"] == 3.0 and record["turnover"] == 30.0
    assert api.calls == [("AU2406", datetime.date(2005, 1, 4), datetime.date(2024, 1, 4), ["volume", "turnover"])]
    assert stored_days(tmp_path) == [20240102, 20240103, 20240104]
    bundle.get_data(AU, DT(2024, 1, 4))
    assert len(api.calls) == 1  # once per instrument and run


@pytest.mark.parametrize("dt, expected_volume", [
    (DT(2024, 1, 4, 8, 0), 4.0),      # the day's record holds for the whole day, whatever its stamp
    (DT(2024, 1, 7, 12, 0), 5.0),     # a day without a record: the last one before it
    (DT(2024, 1, 20), 10.0),          # past the end: the last record
])
def test_record_in_force(tmp_path, dt, expected_volume):
    bundle = make_bundle(tmp_path, FakeApi(), end_date=20240110, start_date=20240101)
    assert bundle.get_data(AU, dt)["volume"] == expected_volume
    assert bundle.get_data(AU, DT(2024, 1, 1, 23, 59)) is None  # before the first record


def test_later_end_date_extends_the_file_from_the_day_after_its_last_record(tmp_path):
    make_bundle(tmp_path, FakeApi(), end_date="2024-01-04").get_data(AU, DT(2024, 1, 4))
    api = FakeApi()
    bundle = make_bundle(tmp_path, api, end_date="2024-01-09")
    assert bundle.get_data(AU, DT(2024, 1, 9))["volume"] == 9.0
    assert api.calls == [("AU2406", datetime.date(2024, 1, 5), datetime.date(2024, 1, 9), ["volume", "turnover"])]
    assert stored_days(tmp_path) == [20240102, 20240103, 20240104, 20240105, 20240108, 20240109]
    assert bundle.get_data(AU, DT(2024, 1, 3))["volume"] == 3.0


def test_file_already_up_to_date_asks_nothing(tmp_path):
    make_bundle(tmp_path, FakeApi(), end_date="2024-01-05").get_data(AU, DT(2024, 1, 5))
    api = FakeApi()
    assert make_bundle(tmp_path, api, end_date="2024-01-05").get_data(AU, DT(2024, 1, 5))["volume"] == 5.0
    assert api.calls == []


def test_answer_beyond_the_end_date_is_cut(tmp_path):
    everything = FakeApi()(AU.order_book_id, datetime.date(2024, 1, 1), datetime.date(2024, 1, 31), ["volume"])
    make_bundle(tmp_path, FakeApi(answer=everything), end_date="2024-01-04").get_data(AU, DT(2024, 1, 4))
    assert stored_days(tmp_path) == [20240102, 20240103, 20240104]


@pytest.mark.parametrize("answer", [None, pd.DataFrame({"volume": [], "turnover": []})])
def test_empty_answer_stores_nothing_and_is_asked_again_next_run(tmp_path, answer):
    nothing = make_bundle(tmp_path, lambda *a, **k: answer, end_date="2024-01-05")
    assert nothing.get_data(AU, DT(2024, 1, 5)) is None
    with h5py.File(tmp_path / "open_auction_volume.h5", "r") as h5:
        assert "AU2406" not in h5
    api = FakeApi()
    assert make_bundle(tmp_path, api, end_date="2024-01-05").get_data(AU, DT(2024, 1, 5))["volume"] == 5.0
    assert len(api.calls) == 1


def test_assigning_to_a_record_changes_neither_file_nor_later_answers(tmp_path):
    bundle = make_bundle(tmp_path, FakeApi(), end_date="2024-01-05")
    record = bundle.get_data(AU, DT(2024, 1, 5))
    record["volume"] = 99.0
    assert record["volume"] == 99.0
    assert bundle.get_data(AU, DT(2024, 1, 5))["volume"] == 5.0
    assert make_bundle(tmp_path, FakeApi(), end_date="2024-01-05").get_data(AU, DT(2024, 1, 5))["volume"] == 5.0
