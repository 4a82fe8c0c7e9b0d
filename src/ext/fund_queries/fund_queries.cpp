// corvex_mod_mirexa_data.fund_queries: the strategy API's `fund` namespace.
//
// Importing the module publishes `fund` (export_as_api). Each of its ten functions checks the
// run's phase (the host's enforce_phase, outermost) and its arguments (apply_rules) and then
// hands its arguments, positionally and unchanged, to the function of the same name of the
// data-service client's `kovrac.fund`, returning what that answers. A call in a phase without
// market data of the strategy's own (ticks, the open auction) or with a bad argument fails with
// the host's error before the service is asked.
#include "ext/common/late.hpp"
#include "ext/common/signatures.hpp"

#include <string>
#include <vector>

namespace py = pybind11;
using mirexa::ext::ModuleAttrs;

namespace {

ModuleAttrs late;

// kovrac.fund.<name>, looked up at call time.
py::object service(const char* name) { return late["kovrac"].attr("fund").attr(name); }

enum class Rule { order_book_ids, order_book_id, date, fields };

struct Argument {
    const char* name;
    Rule rule;
    bool optional;  // default None
};

py::object rule_for(const Argument& argument) {
    py::object check = late["verify_that"](argument.name);
    switch (argument.rule) {
        case Rule::order_book_ids:
            return check.attr("is_instance_of")(py::make_tuple(py::type::of(py::str()), py::type::of(py::list())));
        case Rule::order_book_id:
            return check.attr("is_instance_of")(py::type::of(py::str()));
        case Rule::date:
            return check.attr("is_valid_date")(py::arg("ignore_none") = true);
        case Rule::fields:
            return check.attr("are_valid_fields")(late["VALID_NAV_FIELDS"], py::arg("ignore_none") = true);
    }
    return check;
}

// The module function `name`: `forward` wrapped by apply_rules (one rule per argument) and then
// by the phase guard; stored as a module attribute and returned.
template <class Forward, class... Extra>
py::object define(py::module_& m, const char* name, const char* doc, const std::vector<Argument>& arguments,
                  Forward&& forward, const Extra&... extra) {
    py::cpp_function function(std::forward<Forward>(forward), py::name(name), py::scope(m), extra...);
    // Text signature first, so that apply_rules and inspect read the argument names and defaults.
    m.attr(name) = function;
    mirexa::ext::expose_signatures(m);

    py::list rules;
    for (const Argument& argument : arguments) rules.append(rule_for(argument));
    py::object checked = late["apply_rules"](*rules)(function);

    py::object phase = late["EXECUTION_PHASE"];
    py::object guard = late["ExecutionContext"].attr("enforce_phase")(
        phase.attr("ON_INIT"), phase.attr("BEFORE_TRADING"), phase.attr("ON_BAR"), phase.attr("AFTER_TRADING"),
        phase.attr("SCHEDULED"));
    py::object wrapped = guard(checked);
    wrapped.attr("__doc__") = doc;
    m.attr(name) = wrapped;
    return wrapped;
}

const Argument kIds{"order_book_ids", Rule::order_book_ids, false};
const Argument kId{"order_book_id", Rule::order_book_id, false};
const Argument kDate{"date", Rule::date, true};

void register_fund(py::module_& m) {
    py::object fund = py::module_::import("builtins").attr("type")(
        "fund", py::make_tuple(), py::dict(py::arg("__module__") = m.attr("__name__")));
    late["export_as_api"](fund);
    m.attr("fund") = fund;

    struct Public {
        const char* name;
        py::object function;
    };
    const py::object none = py::none();
    using O = const py::object&;
    std::vector<Public> functions;

    functions.push_back({"all_instruments", define(m, "_fund_all_instruments",
        "The funds listed on `date` (all of them without a date).", {kDate},
        [](O date) { return service("all_instruments")(date); }, py::arg("date") = none)});
    functions.push_back({"instruments", define(m, "_fund_instruments",
        "The fund of one order_book_id, or the funds of a list of them.", {kIds},
        [](O ids) { return service("instruments")(ids); }, py::arg("order_book_ids"))});
    functions.push_back({"get_holdings", define(m, "_fund_get_holdings",
        "Holdings of the fund's report at or before `date`.", {kId, kDate},
        [](O id, O date) { return service("get_holdings")(id, date); }, py::arg("order_book_id"),
        py::arg("date") = none)});
    functions.push_back({"get_asset_allocation", define(m, "_fund_get_asset_allocation",
        "Asset allocation of the fund's report at or before `date`.", {kId, kDate},
        [](O id, O date) { return service("get_asset_allocation")(id, date); }, py::arg("order_book_id"),
        py::arg("date") = none)});
    functions.push_back({"get_dividend", define(m, "_fund_get_dividend", "Dividends of the fund.", {kId},
        [](O id) { return service("get_dividend")(id); }, py::arg("order_book_id"))});
    functions.push_back({"get_split", define(m, "_fund_get_split", "Splits of the fund's units.", {kId},
        [](O id) { return service("get_split")(id); }, py::arg("order_book_id"))});
    functions.push_back({"get_manager", define(m, "_fund_get_manager", "Managers of one fund or a list of funds.",
        {kIds}, [](O ids) { return service("get_manager")(ids); }, py::arg("order_book_ids"))});
    functions.push_back({"get_nav", define(m, "_fund_get_nav",
        "Net asset values between the dates; `fields` from VALID_NAV_FIELDS (all without).",
        {kIds, {"start_date", Rule::date, true}, {"end_date", Rule::date, true}, {"fields", Rule::fields, true}},
        [](O ids, O start_date, O end_date, O fields) { return service("get_nav")(ids, start_date, end_date, fields); },
        py::arg("order_book_ids"), py::arg("start_date") = none, py::arg("end_date") = none,
        py::arg("fields") = none)});
    functions.push_back({"get_ratings", define(m, "_fund_get_ratings", "Ratings of the fund at or before `date`.",
        {kId, kDate}, [](O id, O date) { return service("get_ratings")(id, date); }, py::arg("order_book_id"),
        py::arg("date") = none)});
    functions.push_back({"get_units_change", define(m, "_fund_get_units_change",
        "Changes of the fund's units at or before `date`.", {kId, kDate},
        [](O id, O date) { return service("get_units_change")(id, date); }, py::arg("order_book_id"),
        py::arg("date") = none)});

    py::object staticmethod = py::module_::import("builtins").attr("staticmethod");
    for (const Public& f : functions) fund.attr(f.name) = staticmethod(f.function);
}

}  // namespace

PYBIND11_MODULE(fund_queries, m) {
    late.bind(m);
    late.import_module("kovrac", "kovrac");
    late.import_from("corvex", "export_as_api");
    late.import_from("corvex.core.execution_context", "ExecutionContext");
    late.import_from("corvex.const", "EXECUTION_PHASE");
    late.import_from("corvex.utils.arg_checker", "apply_rules");
    late.import_from("corvex.utils.arg_checker", "verify_that");
    py::list fields;
    for (const char* field : {"acc_net_value", "unit_net_value", "subscribe_status", "redeem_status", "change_rate"}) {
        fields.append(field);
    }
    m.attr("VALID_NAV_FIELDS") = fields;
    register_fund(m);
    mirexa::ext::expose_signatures(m);
}
