// corvex_mod_mirexa_data.tick_paper_events: the event source of tick-frequency paper trading.
//
// Architecture
//   What connects where: TickPaperEvents is a PaperEvents (one redis client from
//   mod_config.redis_url, built without redis-py's own retries; `_bar_redis` and `_tick_redis`
//   are that one client). Each pass of its `events` generator opens two pub/sub connections:
//   one subscribed to "market_event", one to "tick_<order_book_id>" for every instrument of the
//   universe. A cycle reads the market events (a 0.01-second wait), then the ticks (a 0.1-second
//   wait, only while the universe is not empty), yields the events, and brings the tick
//   subscriptions in line with the universe (unsubscribe what left, subscribe what came).
//   Who retries: the generator only. A Redis error of any pub/sub call makes it warn
//   "redis error: {}", pause 3 seconds and start a new pass with new pub/sub objects and fresh
//   subscriptions, without limit.
//   What is kept between calls: market-event messages and ticks that were read but not yet
//   dispatched survive an error and are dispatched after the new subscriptions. Only the newest
//   tick per instrument and cycle becomes an event; the older ones are counted in `stats`.
#include "ext/common/market_events.hpp"
#include "ext/common/signatures.hpp"
#include "ext/tick_paper_events/tick_paper_events.hpp"

namespace py = pybind11;
namespace tpe = mirexa::ext::tick_paper_events;

namespace mirexa::ext::tick_paper_events {
ModuleAttrs late;
}

PYBIND11_MODULE(tick_paper_events, m) {
    tpe::late.bind(m);
    tpe::late.import_from("corvex_mod_mirexa_data.paper_events", "PaperEvents");
    tpe::late.import_module("random", "random");
    tpe::late.import_module("time", "time");
    tpe::late.import_module("json", "json");
    tpe::late.import_module("datetime", "datetime");
    tpe::late.import_module("redis", "redis");
    py::module_::import("redis.exceptions");
    tpe::late.import_module("kovrac", "kovrac");
    tpe::late.import_from("dateutil.parser", "parse");
    tpe::late.import_from("corvex.environment", "Environment");
    tpe::late.import_from("corvex.core.events", "Event");
    tpe::late.import_from("corvex.core.events", "EVENT");
    tpe::late.import_from("corvex.model.tick", "TickObject");
    tpe::late.import_from("corvex.utils", "TimeRange");
    tpe::late.import_from("corvex.utils", "is_trading");
    tpe::late.import_from("corvex.utils.datetime_func", "convert_ms_int_to_datetime");
    tpe::late.import_from("corvex.utils.functools", "lru_cache");
    tpe::late.import_from("corvex.utils.logger", "system_log");
    mirexa::ext::market_events::remember_stock_parser();
    tpe::late["random"].attr("seed")();
    tpe::register_functions(m);
    tpe::register_generator(m);
    tpe::register_tick_paper_events(m);
    mirexa::ext::expose_signatures(m);
}
