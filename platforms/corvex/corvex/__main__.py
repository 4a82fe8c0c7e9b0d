"""Command line: ``python -m corvex run -f strategy.py --config run.json``;
``python -m corvex bundle make DIR --start … --end … --ids …`` writes a sample bundle."""
import argparse
import json
import sys

from corvex.runner import run


def main(argv=None):
    parser = argparse.ArgumentParser(prog="corvex", description="Run a strategy on the Corvex engine stand-in.")
    commands = parser.add_subparsers(dest="command", required=True)
    run_parser = commands.add_parser("run", help="run a strategy file")
    run_parser.add_argument("-f", "--strategy-file", required=True, help="the strategy's Python file")
    run_parser.add_argument("--config", help="JSON configuration file with the sections base and mod")
    run_parser.add_argument("--max-events", type=int, help="stop after this many events (overrides base.max_events)")
    bundle_parser = commands.add_parser("bundle", help="data bundles")
    bundle_commands = bundle_parser.add_subparsers(dest="bundle_command", required=True)
    make_parser = bundle_commands.add_parser("make", help="write a sample bundle from the data-service client")
    make_parser.add_argument("path", help="folder of the bundle (created)")
    make_parser.add_argument("--start", required=True, help="first date, YYYY-MM-DD")
    make_parser.add_argument("--end", required=True, help="last date, YYYY-MM-DD")
    make_parser.add_argument("--ids", required=True, nargs="+", help="order_book_ids of the instruments")
    make_parser.add_argument("--no-ticks", action="store_true", help="write no tick files")
    args = parser.parse_args(argv)

    if args.command == "bundle":
        from corvex.data.sample_bundle import make_bundle
        make_bundle(args.path, args.start, args.end, args.ids, ticks=not args.no_ticks)
        print(json.dumps({"bundle": args.path, "instruments": args.ids}))
        return 0
    config = {}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)
    if args.max_events is not None:
        config.setdefault("base", {})["max_events"] = args.max_events
    summary = run(config, args.strategy_file)
    print(json.dumps(summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
