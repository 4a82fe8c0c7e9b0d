/*
 * Builds one output record per group of bars. Each field's rule from the module's
 * FIELD_AGG_FUNCTIONS table is matched by identity against NumPy's current maximum, minimum and
 * add, or by text against "last" and "first", and paired with a compiled column type from its
 * layout slot. Fields that get both a rule and a type share a single compiled pass over the raw
 * records. Every other field is then written into the same result through NumPy.
 */
#include "aggregate.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/resample/records.hpp"
#include "ext/common/gil.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::ext::resampler {
namespace {

// The NumPy ufuncs of the rules, as the module's `np` gives them now.
struct Ufuncs {
    py::object maximum, minimum, add;

    explicit Ufuncs(const py::object& np)
        : maximum(np.attr("maximum")), minimum(np.attr("minimum")), add(np.attr("add")) {}

    // Identity first, then text. A rule that is an equal but distinct object gets nullopt, and so
    // does any user ufunc; both go through NumPy.
    std::optional<core::resample::Rule> rule_of(const py::handle& how) const {
        if (how.is(maximum)) return core::resample::Rule::max;
        if (how.is(minimum)) return core::resample::Rule::min;
        if (how.is(add)) return core::resample::Rule::sum;
        if (text_is(how, "last")) return core::resample::Rule::last;
        if (text_is(how, "first")) return core::resample::Rule::first;
        return std::nullopt;
    }
};

// first and last copy raw bytes, so any 1-, 2-, 4- or 8-byte non-object field qualifies. max, min
// and sum need a compiled numeric type, and an empty result sends the field to NumPy.
std::optional<core::resample::ColumnType> compiled_type(const FieldSlot& field, core::resample::Rule rule) {
    return rule == core::resample::Rule::last || rule == core::resample::Rule::first ? field.bits : field.numeric;
}

// One int64 per group: the index of its first bar, or of its last bar when `last` is set.
template <class Groups>
py::array_t<std::int64_t> positions(const Groups& groups, bool last) {
    py::array_t<std::int64_t> out(py::ssize_t(groups.count()));
    core::resample::group_positions(groups, last, out.mutable_data());
    return out;
}

// The field by NumPy: `how` is "last", "first" or something with a `reduceat`.
template <class Groups>
void aggregate_with_numpy(const py::array& bars, const py::array& result, const Layout& layout,
                          const FieldSlot& field, const py::object& how, const Groups& groups) {
    // Only the first groups.bars() records take part. Bars dropped by include_last are left out of
    // reduceat, whose final segment would otherwise run to the end of the column.
    const py::object column = bars[py::slice(0, py::ssize_t(groups.bars()), 1)][field.name];
    // For a single name the result is a plain array of that field, so it is written as a whole.
    const py::object target = layout.single_name ? py::object(result) : py::object(result[field.name]);
    py::object values;
    if (text_is(how, "last")) {
        values = column[positions(groups, true)];
    } else if (text_is(how, "first")) {
        values = column[positions(groups, false)];
    } else {
        // reduceat over the group starts, e.g. starts [0, 3] over 5 bars with np.add gives bars
        // 0..2 summed, then bars 3..4.
        values = how.attr("reduceat")(column, positions(groups, false));
    }
    target[py::ellipsis()] = values;
}

template <class Groups>
py::array aggregate(const py::array& bars, const Layout& layout, const Groups& groups, const ModuleAttrs& late) {
    py::array result(layout.out_dtype, py::array::ShapeContainer{py::ssize_t(groups.count())});
    // Returning here means an empty result never touches the table or `np`.
    if (groups.count() == 0) {
        return result;
    }
    const py::object table = late["FIELD_AGG_FUNCTIONS"];
    // Built on every call, so a rebinding of `np` or of its ufuncs is followed.
    const Ufuncs ufuncs(late["np"]);
    std::vector<core::resample::FieldPlan> compiled;
    compiled.reserve(layout.fields.size());
    std::vector<std::pair<const FieldSlot*, py::object>> by_numpy;
    for (const FieldSlot& field : layout.fields) {
        py::object how = table[field.name];
        const std::optional<core::resample::Rule> rule = ufuncs.rule_of(how);
        const std::optional<core::resample::ColumnType> type = rule ? compiled_type(field, *rule) : std::nullopt;
        if (type) {
            compiled.push_back(core::resample::FieldPlan{field.in_offset, field.out_offset, *type, *rule});
        } else {
            by_numpy.emplace_back(&field, std::move(how));
        }
    }
    // Raw pointers and record strides. The compiled loop reads at in_offset and writes at
    // out_offset in each record.
    const core::resample::RecordBlock block{bars.data(), bars.strides(0), result.mutable_data(), result.strides(0)};
    {
        // Sized by bars times compiled fields. No Python object may be touched inside this block,
        // which is why the NumPy fields wait until after it.
        ReleaseGilForLargeWork release(groups.bars() * compiled.size());
        core::resample::resample_records(block, compiled, groups);
    }
    for (const auto& [field, how] : by_numpy) {
        aggregate_with_numpy(bars, result, layout, *field, how, groups);
    }
    return result;
}

}  // namespace

// Both overloads only choose the template instance for their kind of groups.
py::array aggregate_groups(const py::array& bars, const Layout& layout, const core::resample::FixedGroups& groups,
                           const ModuleAttrs& late) {
    return aggregate(bars, layout, groups, late);
}

py::array aggregate_groups(const py::array& bars, const Layout& layout, const core::resample::StartGroups& groups,
                           const ModuleAttrs& late) {
    return aggregate(bars, layout, groups, late);
}

}  // namespace mirexa::ext::resampler
