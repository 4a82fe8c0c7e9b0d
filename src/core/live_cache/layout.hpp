#pragma once
// Key and value layout of the live cache that the outside feeder keeps in Redis. The plug-in
// only reads it:
//   bars of an instrument      list   "<order_book_id>"            JSON object per bar, newest last
//   ticks of an instrument     list   "tick_<order_book_id>"       JSON object per tick, newest last
//   snapshot of an instrument  string "snapshot:<order_book_id>"   one JSON object
//   settlement prices          hash   "settlement"                 order_book_id -> decimal text
// The feeder may write the order-book sides of a snapshot or tick under a singular name; readers
// fill the plural name (the one the rest of the plug-in reads) from it when the plural is absent.
#include <array>
#include <string_view>

namespace mirexa::core::live_cache {

inline constexpr std::string_view kSnapshotPrefix = "snapshot:";
inline constexpr std::string_view kTickPrefix = "tick_";
inline constexpr std::string_view kSettlementKey = "settlement";

struct OrderBookField {
    std::string_view plural;    // read by the consumers
    std::string_view singular;  // accepted from the feeder
};

inline constexpr std::array<OrderBookField, 4> kOrderBookFields{{
    {"asks", "ask"},
    {"bids", "bid"},
    {"ask_vols", "ask_vol"},
    {"bid_vols", "bid_vol"},
}};

}  // namespace mirexa::core::live_cache
