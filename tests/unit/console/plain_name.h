// Names for value-parameterised cases that CTest can carry: the case's index,
// then what PrintTo shows of it with every run of other characters turned into
// one underscore, cut short. The index keeps two cases that print alike apart.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

namespace corvane::test {

struct PlainName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        constexpr size_t kShort = 40;
        std::string name = std::to_string(info.index);
        for (char c : testing::PrintToString(info.param)) {
            if (name.size() >= kShort) break;
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += c;
            } else if (name.back() != '_') {
                name += '_';
            }
        }
        while (name.back() == '_') name.pop_back();
        return name;
    }
};

}  // namespace corvane::test
