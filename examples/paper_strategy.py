"""A paper-trading strategy of the demo: it reads today's data from the live cache joined with
older history from the data service, as any strategy would, and logs what it sees."""

STOCK = "000001.XSHE"
FUTURE = "A88"


def init(context):
    logger.info("clock: %s", context.now)
    for order_book_id in (STOCK, FUTURE):
        closes = history_bars(order_book_id, 6, "5m", "close")
        logger.info("%s last six 5-minute closes: %s", order_book_id, ", ".join("%.2f" % c for c in closes))
        days = history_bars(order_book_id, 3, "1d", ["datetime", "close"], include_now=True)
        logger.info("%s last three days, today from the snapshot: %s", order_book_id,
                    ", ".join("%d %.2f" % (d // 1000000, c) for d, c in zip(days["datetime"], days["close"])))
        snapshot = current_snapshot(order_book_id)
        logger.info("%s snapshot at %s: last %.2f, best bid %.2f, best ask %.2f", order_book_id,
                    snapshot.datetime, snapshot.last, snapshot.bids[0], snapshot.asks[0])
    context.seen = True
