#pragma once
// Pure C++ loops over large arrays let other Python threads run. A loop over a few hundred bars
// takes less time than handing the GIL over and back, so small inputs keep it.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>

namespace mirexa::ext {

class ReleaseGilForLargeWork {
public:
    // `elements`: how many array elements the loop reads or writes.
    explicit ReleaseGilForLargeWork(std::size_t elements) {
        if (elements >= kLarge) {
            release_.emplace();
        }
    }

private:
    static constexpr std::size_t kLarge = std::size_t{1} << 16;
    std::optional<pybind11::gil_scoped_release> release_;
};

}  // namespace mirexa::ext
