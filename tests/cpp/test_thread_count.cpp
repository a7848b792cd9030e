#include "clustering/thread_count.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// 0, -2, two and 1.5 are refused through the module, by the Python tests.
TEST(ThreadCount, ACapIsAWholeNumberBetweenWhiteSpaceAndAnyCapPastTheCpusMeansNone) {
    constexpr std::size_t cpus = 4;
    struct Case {
        std::string text;
        std::size_t threads;
    };
    const std::vector<Case> accepted{
        {"", cpus},
        {" \t\n", cpus},  // only white space: no cap, like no text
        {"2", 2},
        {" 2", 2},
        {"2 ", 2},
        {"\t2\r\n", 2},
        {"03", 3},
        {"4", cpus},
        {"9", cpus},
        {"18446744073709551615", cpus},  // the largest 64-bit value
        {"18446744073709551616", cpus},  // one more
        {"99999999999999999999999999999999", cpus},
    };
    for (const Case& case_ : accepted) {
        SCOPED_TRACE("'" + case_.text + "'");
        EXPECT_EQ(zelkor::threads_capped_by(case_.text, cpus, "CAP"), case_.threads);
    }
    for (const std::string text : {"+2", "-0", " +2", "00", "2 3", "2x", "0x2", "2.0"}) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_THROW(zelkor::threads_capped_by(text, cpus, "CAP"), std::invalid_argument);
    }
}

}  // namespace
