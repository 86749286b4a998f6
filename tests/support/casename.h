#pragma once
// Names of parameterised cases: each row of a table is named after what it
// is, so that the log, the summary and ctest say which row failed, the same
// in every run.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kivotest {

// A text as a case's name may carry it: letters and digits as they stand,
// each run of anything else one '_', none at either end.
inline std::string caseName(const std::string& text) {
    std::string name;
    bool gap = false;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            if (gap && !name.empty())
                name += '_';
            name += static_cast<char>(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name.empty() ? "empty" : name;
}

// The generator INSTANTIATE_TEST_SUITE_P takes for a parameter that
// gtest prints readably (a PrintTo of its own, a number, a text): what it
// prints, as a name.
struct PrintedName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
        return caseName(::testing::PrintToString(row.param));
    }
};

}  // namespace kivotest
