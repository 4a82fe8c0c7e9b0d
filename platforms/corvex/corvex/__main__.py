"""Command line: ``python -m corvex run -f strategy.py --config run.json``."""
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
    args = parser.parse_args(argv)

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
