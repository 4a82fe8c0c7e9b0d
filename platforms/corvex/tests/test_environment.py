import datetime
import math

import pytest

from corvex.config import make_config
from corvex.const import RUN_TYPE
from corvex.core.events import EVENT
from corvex.data.bar_dict_price_board import BarDictPriceBoard
from corvex.data.base_data_source.storages import InstrumentStore, h5_file
from corvex.environment import Environment
from corvex.model.instrument import Instrument
from corvex.model.order import Order

DT = datetime.datetime


def test_no_instance_before_creation():
    Environment.reset()
    with pytest.raises(RuntimeError, match="Environment"):
        Environment.get_instance()


def test_configuration_is_completed_and_read_by_attribute():
    config = make_config({"base": {"run_type": "paper_trading", "start_date": 20240105},
                          "mod": {"mirexa_data": {"redis_url": "redis://127.0.0.1:6379"}}})
    assert config.base.run_type == RUN_TYPE.PAPER_TRADING
    assert config.base.start_date == config.base.end_date == datetime.date(2024, 1, 5)
    assert config.base.frequency == "1d" and config.base.future_info == {}
    assert config.mod.mirexa_data.redis_url == "redis://127.0.0.1:6379"
    with pytest.raises(AttributeError, match="h5_tick_path"):
        config.mod.mirexa_data.h5_tick_path


@pytest.mark.parametrize("base, message", [({"run_type": "replay"}, "run_type"),
                                           ({"start_date": "2024-01-05", "end_date": "2024-01-04"}, "before")])
def test_invalid_configuration(base, message):
    with pytest.raises(ValueError, match=message):
        make_config({"base": base})


def test_universe_changes_are_published_once(env):
    heard = []
    env.event_bus.add_listener(EVENT.POST_UNIVERSE_CHANGED, lambda e: heard.append(e.universe))
    env.update_universe(["000001.XSHE", "RB2405"])
    env.update_universe({"RB2405", "000001.XSHE"})
    universe = env.get_universe()
    universe.add("AU2406")
    assert heard == [{"000001.XSHE", "RB2405"}]
    assert env.get_universe() == {"000001.XSHE", "RB2405"}


def test_instruments_by_id_symbol_or_list(env):
    assert env.get_instrument("RB2405").underlying_symbol == "RB"
    assert env.data_proxy.instruments("平安银行").order_book_id == "000001.XSHE"
    assert [i.order_book_id for i in env.data_proxy.instruments(["AU2406", "NOPE", "RB2405"])] == ["AU2406", "RB2405"]
    assert env.data_proxy.instrument("NOPE") is None


def test_instrument_store_by_type():
    instruments = [Instrument({"order_book_id": "A", "symbol": "Alpha", "type": "CS"}),
                   Instrument({"order_book_id": "B", "symbol": "Beta", "type": "Future"})]
    store = InstrumentStore(instruments, "CS")
    assert store.all_id_and_syms == ["A", "Alpha"]
    assert [i.order_book_id for i in store.get_instruments(None)] == ["A"]
    assert [i.order_book_id for i in store.get_instruments(["Alpha", "B", "A"])] == ["A", "A"]


def test_bar_dict_price_board_reads_the_current_bar(env):
    env.data_source.bars[("000001.XSHE", DT(2024, 1, 5, 9, 31))] = {"close": 10.2, "limit_up": 11.0,
                                                                     "limit_down": 9.0}
    env.calendar_dt = DT(2024, 1, 5, 9, 31)
    board = BarDictPriceBoard()
    env.price_board = board
    assert (board.get_last_price("000001.XSHE"), board.get_limit_up("000001.XSHE"),
            board.get_limit_down("000001.XSHE")) == (10.2, 11.0, 9.0)
    assert env.data_proxy.get_last_price("000001.XSHE") == 10.2
    assert math.isnan(board.get_a1("000001.XSHE"))
    env.calendar_dt = DT(2024, 1, 5, 9, 32)  # no bar: NaN prices
    assert math.isnan(board.get_last_price("000001.XSHE")) and math.isnan(board.get_limit_up("000001.XSHE"))
    assert env.data_proxy.get_bar("000001.XSHE", env.calendar_dt) is None


def test_bar_of_an_unknown_instrument_is_a_clear_error(env):
    with pytest.raises(KeyError, match="NOPE"):
        env.data_proxy.get_bar("NOPE", DT(2024, 1, 5, 9, 31))


def test_first_rejecting_validator_gives_the_reason(env):
    class Refuse:
        def __init__(self, reason):
            self.reason = reason

        def validate_submission(self, order, account=None):
            return self.reason

    order = Order("000001.XSHE", 100, "BUY", price=10.0)
    assert env.validate_submission(order) is None
    env.add_frontend_validator(Refuse(None))
    env.add_frontend_validator(Refuse("closed"))
    env.add_frontend_validator(Refuse("never asked"))
    assert env.validate_submission(order) == "closed"


def test_h5_file_is_closed_after_the_block(tmp_path):
    path = str(tmp_path / "data.h5")
    with h5_file(path, mode="w") as h5:
        h5["x"] = [1, 2, 3]
    with h5_file(path) as h5:
        assert list(h5["x"][:]) == [1, 2, 3]
    assert not h5.id.valid
    with pytest.raises(FileNotFoundError, match="missing.h5"):
        with h5_file(str(tmp_path / "missing.h5")):
            pass
