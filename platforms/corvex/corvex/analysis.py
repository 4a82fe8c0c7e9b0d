"""Figures of a finished run (trades, total return, maximum drawdown) and the chart of its equity curve."""
import os


def max_drawdown(values):
    """The largest fall from a running peak, as a fraction of that peak (0.25 for a 25 % fall; 0 if none)."""
    peak = None
    worst = 0.0
    for value in values:
        if peak is None or value > peak:
            peak = value
        elif peak > 0:
            worst = max(worst, (peak - value) / peak)
    return worst


def performance(portfolio):
    """Trades, starting and final value, total return and maximum drawdown of ``portfolio``."""
    start = portfolio.starting_value
    final = portfolio.equity_curve[-1][1] if portfolio.equity_curve else portfolio.total_value
    values = [start] + [value for _, value in portfolio.equity_curve]
    return {
        "trades": len(portfolio.trades),
        "starting_value": start,
        "final_value": final,
        "total_return": final / start - 1 if start else float("nan"),
        "max_drawdown": max_drawdown(values),
    }


def format_summary(summary):
    lines = [
        "run stopped ({}) after {} events".format(summary["stop_reason"], summary["events"]),
        "trades:       {}".format(summary["trades"]),
        "final value:  {:,.2f} (from {:,.2f})".format(summary["final_value"], summary["starting_value"]),
        "total return: {:.2%}".format(summary["total_return"]),
        "max drawdown: {:.2%}".format(summary["max_drawdown"]),
    ]
    if summary.get("chart_path"):
        lines.append("chart:        {}".format(summary["chart_path"]))
    return "\n".join(lines)


def write_equity_chart(equity_curve, path, title="Equity"):
    """Draw the equity curve, a list of (date-time, value), into the PNG file ``path`` (folders made as needed)."""
    # Imported here: matplotlib is slow to import and only charted runs need it. The figure is drawn on
    # its own Agg canvas, so no pyplot state or global backend is touched.
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    figure = Figure(figsize=(10, 4.5), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    if equity_curve:
        times, values = zip(*equity_curve)
        axes.plot(times, values, color="tab:blue", linewidth=1.2)
    axes.set_title(title)
    axes.set_ylabel("total value")
    axes.ticklabel_format(axis="y", style="plain", useOffset=False)
    axes.grid(True, alpha=0.3)
    figure.autofmt_xdate()
    figure.tight_layout()
    figure.savefig(path, format="png")
    return path
