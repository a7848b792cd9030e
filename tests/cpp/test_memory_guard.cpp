/*
 * Checks how the memory left to the process is worked out and how a training that needs more is
 * refused. The first tests hand system file texts straight to the parsers; the next puts such
 * texts in a map that stands in for the file system, so the limits do not depend on the machine.
 * The last tests give the guard a need and a limit directly and compare the wording of the
 * refusal, including the longer text built for the modules.
 */
#include "dt/memory_guard.hpp"

#include "bindings/memory_advice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using zelkor::MemoryLimit;
using zelkor::MemorySources;

/// Sources that read files from a fixed map, with no address-space limit.
MemorySources fixed_files(std::map<std::string, std::string> files) {
    MemorySources sources;
    // The closure owns the map, so the sources keep the contents they were made with: a later
    // change to the caller's map shows only in newly built sources. A path missing from the map
    // reads as an absent file.
    sources.read_file = [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
        const auto found = files.find(path);
        return found == files.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    return sources;
}

// The three amounts differ, so reading the wrong line cannot give the expected number: 8,388,608 *
// 1024 is 8 * 2^30 bytes.
constexpr const char* meminfo_of_8_gib =
    "MemTotal:       24683540 kB\nMemFree:         1000000 kB\nMemAvailable:    8388608 kB\n";

TEST(MemoryText, ReadsTheFieldsOfTheSystemFiles) {
    EXPECT_EQ(zelkor::memory_text::available_bytes(meminfo_of_8_gib), std::uint64_t{8} << 30);
    EXPECT_EQ(zelkor::memory_text::available_bytes("MemTotal: 1 kB\n"), std::nullopt);  // kernels before 3.14
    EXPECT_EQ(zelkor::memory_text::mapped_pages("765 439 411 5 0 123 0\n"), 765u);
    EXPECT_EQ(zelkor::memory_text::data_bytes("VmSize:\t  900 kB\nVmData:\t  120 kB\n"), 120u * 1024);
    EXPECT_EQ(zelkor::memory_text::field("cache 1\ninactive_file 237568\n", "inactive_file"), 237568u);
    // The whole name has to match; here `inactive_file` is only the tail of a longer one.
    EXPECT_EQ(zelkor::memory_text::field("total_inactive_file 5\n", "inactive_file"), std::nullopt);
    EXPECT_EQ(zelkor::memory_text::cgroup_limit_bytes("1073741824\n"), 1073741824u);
    EXPECT_EQ(zelkor::memory_text::cgroup_limit_bytes("max\n"), std::nullopt);
    // This is 2^63 - 4096, the largest signed 64-bit number rounded down to a 4096-byte page,
    // which cgroup v1 shows when no limit is set.
    EXPECT_EQ(zelkor::memory_text::cgroup_limit_bytes("9223372036854771712\n"), std::nullopt);  // v1: none
    // A number beyond 64 bits stops at the largest value; wrapping round could turn a huge limit
    // into a tiny one.
    EXPECT_EQ(zelkor::memory_text::leading_number("99999999999999999999999"), UINT64_MAX);
}

TEST(MemoryText, FindsTheProcessInBothCgroupHierarchies) {
    // Each line reads id:controllers:path. The line with id 0 and no controllers gives the unified
    // path, the one that lists memory gives the v1 path, and the others are passed over.
    const auto hybrid =
        zelkor::memory_text::cgroup_paths("9:name=systemd:/\n4:memory:/jobs/42\n3:cpu,cpuacct:/\n0::/\n");
    EXPECT_EQ(hybrid.unified, "/");
    EXPECT_EQ(hybrid.memory, "/jobs/42");
    const auto shared_line = zelkor::memory_text::cgroup_paths("5:cpuset,memory:/a\n");
    EXPECT_EQ(shared_line.unified, std::nullopt);
    EXPECT_EQ(shared_line.memory, "/a");
    const auto unified = zelkor::memory_text::cgroup_paths("0::/user.slice/session-1.scope\n");
    EXPECT_EQ(unified.unified, "/user.slice/session-1.scope");
    EXPECT_EQ(unified.memory, std::nullopt);
}

TEST(AvailableMemory, TheTightestLimitWinsAndNamesItself) {
    // cgroup v2: no limit of its own, its parent's 2 GB limit with 1.5 GB
    // used, of which 0.5 GB inactive file cache: 1 GB left.
    std::map<std::string, std::string> files{
        {"/proc/meminfo", meminfo_of_8_gib},
        {"/proc/self/cgroup", "0::/jobs/42\n"},
        {"/sys/fs/cgroup/jobs/42/memory.max", "max\n"},
        {"/sys/fs/cgroup/jobs/memory.max", "2000000000\n"},
        {"/sys/fs/cgroup/jobs/memory.current", "1500000000\n"},
        {"/sys/fs/cgroup/jobs/memory.stat", "active_file 7\ninactive_file 500000000\n"},
        {"/proc/self/statm", "100000 5000 0 0 0 0 0\n"},
    };
    // About 8.59 GB is available on the system, so the cgroup's 1 GB wins. The process's own
    // cgroup says max, which sets no limit, so the limit comes from its parent and the source
    // names /jobs.
    MemorySources sources = fixed_files(files);
    std::optional<MemoryLimit> tightest = zelkor::tightest_memory_limit(sources);
    ASSERT_TRUE(tightest);
    EXPECT_EQ(tightest->bytes, 1e9);
    EXPECT_EQ(tightest->source, "the memory limit of cgroup /jobs (memory.max) less what the cgroup uses");

    // An address-space limit of 1.2 GB, 100,000 pages of 4 kB mapped: 790 MB left.
    sources.address_space_limit = 1'200'000'000;
    tightest = zelkor::tightest_memory_limit(sources);
    ASSERT_TRUE(tightest);
    // 1,200,000,000 - 409,600,000 = 790,400,000, which is below the cgroup's 1,000,000,000.
    EXPECT_EQ(tightest->bytes, 1'200'000'000.0 - 100000.0 * 4096.0);
    EXPECT_NE(tightest->source.find("RLIMIT_AS"), std::string::npos);

    // A data limit of 700 MB, 100,000 kB counted against it: 597.6 MB left.
    files["/proc/self/status"] = "Name:\tpython3\nVmData:\t  100000 kB\n";
    sources = fixed_files(files);
    // Newly built sources carry no address-space limit, so it has to be set again.
    sources.address_space_limit = 1'200'000'000;
    sources.data_limit = 700'000'000;
    tightest = zelkor::tightest_memory_limit(sources);
    ASSERT_TRUE(tightest);
    EXPECT_EQ(tightest->bytes, 700'000'000.0 - 100000.0 * 1024.0);
    EXPECT_EQ(tightest->source, "the data limit of this process (RLIMIT_DATA, ulimit -d) less what it uses already");
    // Each known limit says what it counts, so that threads are weighed as it does.
    std::vector<zelkor::MemoryCount> counts;
    for (const MemoryLimit& limit : zelkor::known_memory_limits(sources)) {
        counts.push_back(limit.counts);
    }
    // The order is compared too. The two process limits stand between the two resident ones, which
    // are the system's available memory and cgroup /jobs; /jobs/42 adds no entry because its limit
    // is max.
    EXPECT_EQ(counts,
              (std::vector<zelkor::MemoryCount>{zelkor::MemoryCount::resident, zelkor::MemoryCount::address_space,
                                                zelkor::MemoryCount::data, zelkor::MemoryCount::resident}));

    // cgroup v1 over its used memory: nothing left.
    files["/proc/self/cgroup"] = "4:memory:/jobs\n0::/\n";
    files["/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes"] = "1000000\n";
    files["/sys/fs/cgroup/memory/jobs/memory.usage_in_bytes"] = "3000000\n";
    // `total_inactive_file` is what comes off the usage: 3,000,000 - 1,000 = 2,999,000 is over the
    // limit of 1,000,000, so the result is held at 0 instead of going negative. Taking off the
    // 9,000,000 would leave room and fail the test.
    files["/sys/fs/cgroup/memory/jobs/memory.stat"] = "inactive_file 9000000\ntotal_inactive_file 1000\n";
    tightest = zelkor::tightest_memory_limit(fixed_files(files));
    ASSERT_TRUE(tightest);
    EXPECT_EQ(tightest->bytes, 0.0);
    EXPECT_NE(tightest->source.find("cgroup /jobs (memory.limit_in_bytes)"), std::string::npos);

    // Without /proc, no limit is known.
    EXPECT_FALSE(zelkor::tightest_memory_limit(fixed_files({})));
}

TEST(MemoryGuard, RefusesANeedAboveTheTightestLimitWithAMessageToActOn) {
    const MemoryLimit four_gb{4e9, "the address-space limit of this process"};
    const double need = zelkor::training_peak_bytes(25000, 2);
    try {
        zelkor::check_memory_need(need, 25000, 2, four_gb);
        FAIL() << "a need of " << need << " bytes passed";
    } catch (const zelkor::NotEnoughMemory& refusal) {
        // Two tables of 5 GB, then a node of 24,999 records: its table (5 GB) and
        // triangle (2.5 GB). 4 GB available: sqrt(4 / 17.5) * 25000 = 11,952 fit.
        const std::string statement =
            "Training on 25000 records along 2 dimensions needs about 17.5 GB of memory at its peak, "
            "but only 4.0 GB is available: the address-space limit of this process";
        EXPECT_EQ(std::string(refusal.what()), statement);
        // The 11,952 is rounded down, so that the number advised stays within the limit.
        EXPECT_EQ(zelkor::records_that_fit(refusal.shortfall()), 11000u);
        // As the modules word it (dt.DT's message, word for word).
        EXPECT_EQ(memory_advice::refusal(refusal.shortfall()),
                  statement +
                      ". Train on fewer records: the need grows as the square of their number, and about "
                      "11000 would fit. Or train a forest whose trees each learn from a sample of the "
                      "records: dt_sklearn.DTForestClassifier(max_samples=...). Learning cancelled");
    }
    // The bound is inclusive: a limit equal to the need passes, and one byte less is refused.
    EXPECT_THROW(zelkor::check_memory_need(need, 25000, 2, MemoryLimit{need - 1.0, "x"}), zelkor::NotEnoughMemory);
    EXPECT_NO_THROW(zelkor::check_memory_need(need, 25000, 2, MemoryLimit{need, "x"}));
    EXPECT_NO_THROW(zelkor::check_memory_need(need, 25000, 2, std::nullopt));  // no limit known
}

TEST(MemoryGuard, WritesTheNeedAndWhatIsAvailableWithDigitsEnoughToTellThemApart) {
    // Both amounts gain decimals until they read differently: 1.1049 and 1.0951 GB are both 1.1,
    // then both 1.10, and part only at 1.105 and 1.095. Amounts in MB start without decimals, so
    // 412.4 and 411.6, both 412 at first, need one. A difference of one byte in 5 GB takes nine.
    const struct {
        double needed;
        double available;
        const char* written;
    } cases[] = {
        {17.5e9, 4e9, "needs about 17.5 GB of memory at its peak, but only 4.0 GB is available"},
        {1.149e9, 1.101e9, "needs about 1.15 GB of memory at its peak, but only 1.10 GB is available"},
        {1.1049e9, 1.0951e9, "needs about 1.105 GB of memory at its peak, but only 1.095 GB is available"},
        {412.4e6, 411.6e6, "needs about 412.4 MB of memory at its peak, but only 411.6 MB is available"},
        {1.2e9, 980e6, "needs about 1.2 GB of memory at its peak, but only 980 MB is available"},
        {5e9 + 1, 5e9, "needs about 5.000000001 GB of memory at its peak, but only 5.000000000 GB is available"},
    };
    for (const auto& example : cases) {
        const std::string message =
            zelkor::shortfall_text({example.needed, 1000, 1, MemoryLimit{example.available, "x"}});
        EXPECT_NE(message.find(example.written), std::string::npos) << message;
    }
}

}  // namespace
