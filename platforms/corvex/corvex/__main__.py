"""Command line: ``corvex run CONFIG`` (or ``python -m corvex run CONFIG``), and
``corvex bundle make DIR --start … --end … --ids …``, which writes a sample bundle.

CONFIG is a YAML or JSON file with the sections base and mod; the strategy
file is ``base.strategy_file`` there or ``-f``. Exit codes: 0 after a run,
1 when the strategy raised (its traceback goes to stderr) or the engine
failed, 2 for an unusable command line or configuration.
"""
import argparse
import sys

from corvex.config import ConfigError, load_config
from corvex.runner import StrategyError, run


def _parser():
    parser = argparse.ArgumentParser(prog="corvex", description="Run a strategy on the Corvex engine stand-in.")
    commands = parser.add_subparsers(dest="command", required=True)
    run_parser = commands.add_parser("run", help="run a strategy")
    run_parser.add_argument("config_file", nargs="?", metavar="CONFIG",
                            help="YAML or JSON configuration file with the sections base and mod")
    run_parser.add_argument("--config", dest="config_option", metavar="CONFIG",
                            help="the configuration file, as an option (for older scripts)")
    run_parser.add_argument("-f", "--strategy-file", help="the strategy's Python file (overrides base.strategy_file)")
    run_parser.add_argument("--max-events", type=int, help="stop after this many events (overrides base.max_events)")
    run_parser.add_argument("--chart", help="PNG file for the equity chart (overrides base.chart_path)")
    run_parser.add_argument("--no-progress", action="store_true", help="no progress bar in backtests")
    bundle_parser = commands.add_parser("bundle", help="data bundles")
    bundle_commands = bundle_parser.add_subparsers(dest="bundle_command", required=True)
    make_parser = bundle_commands.add_parser("make", help="write a sample bundle from the data-service client")
    make_parser.add_argument("path", help="folder of the bundle (created)")
    make_parser.add_argument("--start", required=True, help="first date, YYYY-MM-DD")
    make_parser.add_argument("--end", required=True, help="last date, YYYY-MM-DD")
    make_parser.add_argument("--ids", required=True, nargs="+", help="order_book_ids of the instruments")
    make_parser.add_argument("--no-ticks", action="store_true", help="write no tick files")
    return parser


def _config_of(args, parser):
    if args.config_file and args.config_option and args.config_file != args.config_option:
        parser.error("two configuration files given: {} and {}".format(args.config_file, args.config_option))
    path = args.config_file or args.config_option
    config = load_config(path) if path else {}
    base = config.setdefault("base", {})
    if args.max_events is not None:
        base["max_events"] = args.max_events
    if args.chart is not None:
        base["chart_path"] = args.chart
    if args.no_progress:
        base["progress_bar"] = False
    return config


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "bundle":
        from corvex.data.sample_bundle import make_bundle
        make_bundle(args.path, args.start, args.end, args.ids, ticks=not args.no_ticks)
        print("sample bundle written to {} ({})".format(args.path, ", ".join(args.ids)))
        return 0
    try:
        run(_config_of(args, parser), args.strategy_file)
    except ConfigError as e:
        print("corvex: error: {}".format(e), file=sys.stderr)
        return 2
    except StrategyError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
