import importlib

import pytest

PUBLIC_NAMES = {
    "corvex": ["export_as_api"],
    "corvex.const": ["RUN_TYPE", "COMMISSION_TYPE", "INSTRUMENT_TYPE", "TRADING_CALENDAR_TYPE", "ALGO",
                     "EXECUTION_PHASE", "DEFAULT_ACCOUNT_TYPE"],
    "corvex.interface": ["AbstractMod", "AbstractDataSource", "AbstractEventSource", "AbstractPriceBoard",
                         "AbstractFrontendValidator"],
    "corvex.api": ["register_api", "export_as_api", "strategy_api"],
    "corvex.environment": ["Environment"],
    "corvex.core.events": ["EVENT", "Event", "EventBus"],
    "corvex.core.execution_context": ["ExecutionContext"],
    "corvex.data.trading_dates_mixin": ["TradingDatesMixin"],
    "corvex.data.data_proxy": ["DataProxy"],
    "corvex.data.bar_dict_price_board": ["BarDictPriceBoard"],
    "corvex.data.base_data_source.data_source": ["BaseDataSource"],
    "corvex.data.base_data_source.storages": ["InstrumentStore", "FuturesTradingParameters", "h5_file"],
    "corvex.data.bundle": ["AutomaticUpdateBundle"],
    "corvex.model.instrument": ["Instrument"],
    "corvex.model.tick": ["TickObject"],
    "corvex.model.bar": ["NANDict", "BarObject"],
    "corvex.model.order": ["Order"],
    "corvex.portfolio.account": ["Account"],
    "corvex.utils": ["get_trading_period", "is_trading", "is_night_trading", "TimeRange", "safe_div"],
    "corvex.utils.datetime_func": ["convert_dt_to_int", "convert_int_to_datetime", "convert_ms_int_to_datetime",
                                   "convert_date_to_int", "convert_int_to_date"],
    "corvex.utils.functools": ["lru_cache"],
    "corvex.utils.logger": ["system_log", "user_system_log", "user_log"],
    "corvex.utils.i18n": ["gettext"],
    "corvex.utils.arg_checker": ["apply_rules", "verify_that"],
    "corvex.utils.cvx_json": ["convert_dict_to_json", "convert_json_to_dict"],
    "corvex.runner": ["run"],
}


@pytest.mark.parametrize("module_name", sorted(PUBLIC_NAMES))
def test_module_offers_its_names(module_name):
    module = importlib.import_module(module_name)
    missing = [name for name in PUBLIC_NAMES[module_name] if not hasattr(module, name)]
    assert missing == []


def test_mod_classes_can_be_built_with_the_metaclass_of_their_bases():
    # Mods build their classes with types.new_class over the host interfaces.
    import types

    from corvex.data.trading_dates_mixin import TradingDatesMixin
    from corvex.interface import AbstractDataSource, AbstractPriceBoard

    source_cls = types.new_class("Source", (TradingDatesMixin, AbstractDataSource))
    assert isinstance(source_cls({}), AbstractDataSource)
    board_cls = types.new_class("Board", (AbstractPriceBoard,))
    with pytest.raises(TypeError, match="abstract"):
        board_cls()
