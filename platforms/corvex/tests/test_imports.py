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



def test_the_environment_is_in_no_import_circle():
    # Counted with imports inside functions too: those only hide a circle until the call.
    import ast
    import pathlib

    import corvex

    root = pathlib.Path(corvex.__file__).parent
    modules = {}
    for path in root.rglob("*.py"):
        parts = ("corvex",) + path.relative_to(root).with_suffix("").parts
        modules[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = path

    def imported_by(name):
        found = set()
        for node in ast.walk(ast.parse(modules[name].read_text())):
            targets = []
            if isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
                targets = [node.module] + [node.module + "." + alias.name for alias in node.names]
            elif isinstance(node, ast.Import):
                targets = [alias.name for alias in node.names]
            for target in targets:
                # Importing a module runs its parent packages first.
                pieces = target.split(".")
                found.update(".".join(pieces[:n]) for n in range(2, len(pieces) + 1))
        return {target for target in found if target in modules and target != name}

    def path_back(start, goal, seen):
        for target in sorted(imported_by(start)):
            if target == goal:
                return [target]
            if target not in seen:
                seen.add(target)
                rest = path_back(target, goal, seen)
                if rest:
                    return [target] + rest
        return None

    assert path_back("corvex.environment", "corvex.environment", set()) is None
