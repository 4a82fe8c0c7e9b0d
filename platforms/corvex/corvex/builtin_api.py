"""The functions every strategy gets; importing this module publishes them."""
from corvex.api import export_as_api, register_api
from corvex.environment import Environment
from corvex.utils.logger import user_log

register_api("logger", user_log)


@export_as_api
def subscribe(order_book_ids):
    """Add instruments to the universe (one order_book_id or a list)."""
    env = Environment.get_instance()
    added = {order_book_ids} if isinstance(order_book_ids, str) else set(order_book_ids)
    env.update_universe(env.get_universe() | added)


@export_as_api
def unsubscribe(order_book_ids):
    env = Environment.get_instance()
    removed = {order_book_ids} if isinstance(order_book_ids, str) else set(order_book_ids)
    env.update_universe(env.get_universe() - removed)


@export_as_api
def instruments(order_book_ids):
    return Environment.get_instance().data_proxy.instruments(order_book_ids)


@export_as_api
def history_bars(order_book_id, bar_count, frequency, fields=None, skip_suspended=True, include_now=False,
                 adjust_type="pre"):
    """The last ``bar_count`` bars up to the current time, as the data source gives them."""
    env = Environment.get_instance()
    return env.data_proxy.history_bars(order_book_id, bar_count, frequency, fields, env.calendar_dt,
                                       skip_suspended=skip_suspended, include_now=include_now,
                                       adjust_type=adjust_type)


@export_as_api
def current_snapshot(order_book_id):
    env = Environment.get_instance()
    return env.data_proxy.current_snapshot(order_book_id, env.config.base.frequency, env.calendar_dt)
