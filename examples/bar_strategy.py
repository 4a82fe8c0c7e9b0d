"""A minute-bar paper-trading strategy of the demo: it follows the bar events that the plug-in's
event source turns from the "market_event" messages, and reads each new bar from the live cache."""

STOCK = "000001.XSHE"


def init(context):
    context.bars = 0
    subscribe(STOCK)


def before_trading(context):
    logger.info("before trading, %s", context.now)


def handle_bar(context, bar_dict):
    context.bars += 1
    closes = history_bars(STOCK, 3, "1m", "close")
    logger.info("bar %s: %s newest three cached closes %s", context.now, STOCK,
                ", ".join("%.2f" % c for c in closes))


def after_trading(context):
    logger.info("after trading: %d bar events", context.bars)
