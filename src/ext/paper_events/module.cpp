// corvex_mod_mirexa_data.paper_events: the event source of minute-frequency paper trading.
//
// Architecture
//   What connects where: one PaperEvents per run (built at start-up from mod_config.redis_url)
//   owns one redis client (`redis.from_url`, byte replies) used only for publish/subscribe. Its
//   `events` generator opens one pub/sub connection, subscribes to "market_event", and turns the
//   outside publisher's messages ("<word> <date-time>") into the engine's events.
//   Who retries: the generator, and only it. The client is built without redis-py's own retries
//   (common/redis_policy.hpp), so redis-py neither retries a failed read nor reconnects and
//   resubscribes behind our back; every Redis error reaches the generator, which warns
//   "redis error: {}", pauses 3 seconds and starts over with a new pub/sub object and a new
//   subscription, without limit.
//   What is kept between calls: the messages drained but not yet dispatched survive an error and
//   are dispatched after the new subscription. `stats` counts what was read, dropped, collapsed
//   and resubscribed; it is not part of the persisted state (only "_need_night_trading" is).
//   Waits: a drain never waits; the one blocking read waits up to 60 seconds, so an idle channel
//   costs one read per minute (one more right after subscribing: redis-py answers that wait early).
#include "ext/common/market_events.hpp"
#include "ext/common/signatures.hpp"
#include "ext/paper_events/paper_events.hpp"

namespace py = pybind11;
namespace pe = mirexa::ext::paper_events;

namespace mirexa::ext::paper_events {
ModuleAttrs late;
}

PYBIND11_MODULE(paper_events, m) {
    pe::late.bind(m);
    pe::late.import_module("random", "random");
    pe::late.import_module("time", "time");
    pe::late.import_module("redis", "redis");
    // The submodules the source uses; `import redis` does not promise them all.
    py::module_::import("redis.exceptions");
    py::module_::import("redis.retry");
    py::module_::import("redis.backoff");
    pe::late.import_from("dateutil.parser", "parse");
    pe::late.import_from("corvex.environment", "Environment");
    pe::late.import_from("corvex.core.events", "Event");
    pe::late.import_from("corvex.core.events", "EVENT");
    pe::late.import_from("corvex.interface", "AbstractEventSource");
    pe::late.import_from("corvex.utils.logger", "system_log");
    pe::late.import_module("corvex.utils.cvx_json", "json_utils");
    pe::late.import_from("corvex.utils", "get_trading_period");
    pe::late.import_from("corvex.utils", "is_night_trading");
    pe::late.import_from("corvex.utils", "is_trading");
    mirexa::ext::market_events::remember_stock_parser();
    // Sources started at the same moment spread their day-start and day-end delays differently.
    pe::late["random"].attr("seed")();
    pe::register_generator(m);
    pe::register_paper_events(m);
    mirexa::ext::expose_signatures(m);
}
