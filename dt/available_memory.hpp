#pragma once
// How much more memory this process can get: what the machine has available,
// what its address-space and data limits leave, and what its cgroup's limit
// leaves.
// Each is read from the system's text files; parsing takes the text, so that
// tests can hand in fixed files. Where a file does not exist (no /proc), that
// limit is simply not known.

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clustering/decimal_number.hpp"

namespace zelkor {

/// What a limit counts of a process's memory.
enum class MemoryCount {
    resident,       //!< the pages in use (MemAvailable, a cgroup), of every process it covers
    address_space,  //!< every mapping of this process, reserved or in use (RLIMIT_AS)
    data,           //!< this process's private writable mappings (RLIMIT_DATA)
};

/// What is left under one limit on the memory of this process.
struct MemoryLimit {
    double bytes = 0.0;  //!< how much more the process can get under it
    std::string source;  //!< the limit, as a message names it
    MemoryCount counts = MemoryCount::resident;
};

namespace memory_text {

/// The lines of `text`, without their line ends.
inline std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

/// The whole number at the start of `text` after blanks (the largest
/// std::uint64_t when it is larger), or nothing.
inline std::optional<std::uint64_t> leading_number(std::string_view text) {
    const std::size_t first = std::min(text.find_first_not_of(" \t"), text.size());
    const std::size_t end = std::min(text.find_first_not_of("0123456789", first), text.size());
    return saturated_decimal(text.substr(first, end - first));
}

/// The number after `name` on the line of `text` that starts with it
/// ("MemAvailable:   23378912 kB" in /proc/meminfo, "inactive_file 237568" in
/// a cgroup's memory.stat), or nothing.
inline std::optional<std::uint64_t> field(std::string_view text, std::string_view name) {
    for (const std::string_view line : lines(text)) {
        if (line.substr(0, name.size()) == name) {
            return leading_number(line.substr(name.size()));
        }
    }
    return std::nullopt;
}

/// MemAvailable of /proc/meminfo in bytes (the file counts kibibytes).
inline std::optional<std::uint64_t> available_bytes(std::string_view meminfo) {
    const std::optional<std::uint64_t> kibibytes = field(meminfo, "MemAvailable:");
    return kibibytes ? std::optional<std::uint64_t>(*kibibytes * 1024) : std::nullopt;
}

/// The pages this process maps: the first field of /proc/self/statm.
inline std::optional<std::uint64_t> mapped_pages(std::string_view statm) { return leading_number(statm); }

/// The bytes that count against this process's data limit (VmData in
/// /proc/self/status, in kibibytes there): its heap and private writable
/// mappings.
inline std::optional<std::uint64_t> data_bytes(std::string_view status) {
    const std::optional<std::uint64_t> kibibytes = field(status, "VmData:");
    return kibibytes ? std::optional<std::uint64_t>(*kibibytes * 1024) : std::nullopt;
}

/// A cgroup's memory limit file (memory.max, memory.limit_in_bytes) in bytes;
/// nothing for "max", for the value cgroup v1 shows when there is no limit
/// (about 2^63) and for anything that is not a number.
inline std::optional<std::uint64_t> cgroup_limit_bytes(std::string_view text) {
    const std::optional<std::uint64_t> limit = leading_number(text);
    if (!limit || *limit >= (std::uint64_t{1} << 62)) {
        return std::nullopt;
    }
    return limit;
}

/// Where this process sits in the cgroup hierarchies, from /proc/self/cgroup.
struct CgroupPaths {
    std::optional<std::string> unified;  //!< cgroup v2: the line "0::<path>"
    std::optional<std::string> memory;   //!< cgroup v1: the line of the memory controller
};

inline CgroupPaths cgroup_paths(std::string_view proc_self_cgroup) {
    CgroupPaths paths;
    for (const std::string_view line : lines(proc_self_cgroup)) {
        // "<hierarchy id>:<controllers, comma separated>:<path>"
        const std::size_t first_colon = line.find(':');
        const std::size_t second_colon = line.find(':', first_colon + 1);
        if (first_colon == std::string_view::npos || second_colon == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first_colon + 1, second_colon - first_colon - 1);
        const std::string path(line.substr(second_colon + 1));
        if (line.substr(0, first_colon) == "0" && controllers.empty()) {
            paths.unified = path;
        }
        const std::string listed = "," + std::string(controllers) + ",";
        if (listed.find(",memory,") != std::string::npos) {
            paths.memory = path;
        }
    }
    return paths;
}

}  // namespace memory_text

/// Where the limits are read from; tests hand in fixed ones.
struct MemorySources {
    /// The text of a file, or nothing when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> read_file;
    std::optional<std::uint64_t> address_space_limit;  //!< RLIMIT_AS in bytes; nothing when unlimited
    std::optional<std::uint64_t> data_limit;           //!< RLIMIT_DATA in bytes; nothing when unlimited
    std::uint64_t page_size = 4096;
};

namespace memory_detail {

/// The text of the file at `path`, or nothing when it cannot be read.
inline std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Keeps the smaller of `tightest` and `candidate`.
inline void keep_tighter(std::optional<MemoryLimit>& tightest, std::optional<MemoryLimit> candidate) {
    if (candidate && (!tightest || candidate->bytes < tightest->bytes)) {
        tightest = std::move(candidate);
    }
}

/// The files of one cgroup hierarchy's memory controller.
struct CgroupFiles {
    const char* mount;        //!< where the hierarchy is mounted
    const char* limit;        //!< the limit file
    const char* usage;        //!< what the cgroup uses, page cache included
    const char* reclaimable;  //!< the field of memory.stat counting cache that is easily dropped
};

/// The least memory left under the limits of the cgroup at `path` and of its
/// ancestors (a parent's limit binds its children too). Cache that the kernel
/// drops before it runs out (inactive files) counts as free. Levels whose
/// files are missing are passed over: inside a container the hierarchy's root
/// is often the container's own cgroup.
inline std::optional<MemoryLimit> cgroup_hierarchy_limit(const MemorySources& sources, const CgroupFiles& files,
                                                         std::string path) {
    std::optional<MemoryLimit> tightest;
    for (;;) {
        const std::string folder = std::string(files.mount) + (path == "/" ? "" : path) + "/";
        const std::optional<std::string> limit_text = sources.read_file(folder + files.limit);
        const std::optional<std::uint64_t> limit =
            limit_text ? memory_text::cgroup_limit_bytes(*limit_text) : std::nullopt;
        const std::optional<std::string> usage_text = limit ? sources.read_file(folder + files.usage) : std::nullopt;
        const std::optional<std::uint64_t> usage = usage_text ? memory_text::leading_number(*usage_text) : std::nullopt;
        if (usage) {
            const std::optional<std::string> stat = sources.read_file(folder + "memory.stat");
            const std::uint64_t reclaimable =
                stat ? memory_text::field(*stat, files.reclaimable).value_or(0) : std::uint64_t{0};
            const std::uint64_t used = *usage - std::min(*usage, reclaimable);
            keep_tighter(tightest, MemoryLimit{*limit > used ? static_cast<double>(*limit - used) : 0.0,
                                               "the memory limit of cgroup " + path + " (" + files.limit +
                                                   ") less what the cgroup uses"});
        }
        if (path.empty() || path == "/") {
            return tightest;
        }
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

}  // namespace memory_detail

/// What the machine has available for new allocations (MemAvailable).
inline std::optional<MemoryLimit> physical_memory_limit(const MemorySources& sources) {
    const std::optional<std::string> meminfo = sources.read_file("/proc/meminfo");
    const std::optional<std::uint64_t> available = meminfo ? memory_text::available_bytes(*meminfo) : std::nullopt;
    if (!available) {
        return std::nullopt;
    }
    return MemoryLimit{static_cast<double>(*available),
                       "the memory available on this machine (MemAvailable in /proc/meminfo)"};
}

namespace memory_detail {

/// What a limit of this process leaves beside what counts against it
/// already; nothing when either is not known.
inline std::optional<MemoryLimit> left_under(const std::optional<std::uint64_t>& limit,
                                             const std::optional<double>& used, const char* source,
                                             MemoryCount counts) {
    if (!limit || !used) {
        return std::nullopt;
    }
    const double bytes = static_cast<double>(*limit);
    return MemoryLimit{bytes > *used ? bytes - *used : 0.0, source, counts};
}

}  // namespace memory_detail

/// What the address-space limit leaves beside what the process maps already.
inline std::optional<MemoryLimit> address_space_limit(const MemorySources& sources) {
    const std::optional<std::string> statm =
        sources.address_space_limit ? sources.read_file("/proc/self/statm") : std::nullopt;
    const std::optional<std::uint64_t> pages = statm ? memory_text::mapped_pages(*statm) : std::nullopt;
    const std::optional<double> mapped =
        pages ? std::optional<double>(static_cast<double>(*pages) * static_cast<double>(sources.page_size))
              : std::nullopt;
    return memory_detail::left_under(
        sources.address_space_limit, mapped,
        "the address-space limit of this process (RLIMIT_AS, ulimit -v) less what it maps already",
        MemoryCount::address_space);
}

/// What the data limit leaves beside what already counts against it.
inline std::optional<MemoryLimit> data_limit(const MemorySources& sources) {
    const std::optional<std::string> status =
        sources.data_limit ? sources.read_file("/proc/self/status") : std::nullopt;
    const std::optional<std::uint64_t> used = status ? memory_text::data_bytes(*status) : std::nullopt;
    return memory_detail::left_under(
        sources.data_limit, used ? std::optional<double>(static_cast<double>(*used)) : std::nullopt,
        "the data limit of this process (RLIMIT_DATA, ulimit -d) less what it uses already", MemoryCount::data);
}

/// What the memory limits of this process's cgroup and its ancestors leave,
/// cgroup v2 (memory.max) or v1 (memory.limit_in_bytes).
inline std::optional<MemoryLimit> cgroup_memory_limit(const MemorySources& sources) {
    const std::optional<std::string> membership = sources.read_file("/proc/self/cgroup");
    if (!membership) {
        return std::nullopt;
    }
    const memory_text::CgroupPaths paths = memory_text::cgroup_paths(*membership);
    std::optional<MemoryLimit> tightest;
    if (paths.unified) {
        memory_detail::keep_tighter(
            tightest,
            memory_detail::cgroup_hierarchy_limit(
                sources, {"/sys/fs/cgroup", "memory.max", "memory.current", "inactive_file"}, *paths.unified));
    }
    if (paths.memory) {
        memory_detail::keep_tighter(
            tightest, memory_detail::cgroup_hierarchy_limit(sources,
                                                            {"/sys/fs/cgroup/memory", "memory.limit_in_bytes",
                                                             "memory.usage_in_bytes", "total_inactive_file"},
                                                            *paths.memory));
    }
    return tightest;
}

/// Every limit above that is known: physical memory, address space, data,
/// cgroup, in that order.
inline std::vector<MemoryLimit> known_memory_limits(const MemorySources& sources) {
    std::vector<MemoryLimit> known;
    std::optional<MemoryLimit> each[] = {physical_memory_limit(sources), address_space_limit(sources),
                                         data_limit(sources), cgroup_memory_limit(sources)};
    for (std::optional<MemoryLimit>& limit : each) {
        if (limit) {
            known.push_back(std::move(*limit));
        }
    }
    return known;
}

/// The tightest of the limits above that are known; nothing when none is.
inline std::optional<MemoryLimit> tightest_memory_limit(const MemorySources& sources) {
    std::optional<MemoryLimit> tightest;
    for (MemoryLimit& limit : known_memory_limits(sources)) {
        memory_detail::keep_tighter(tightest, std::move(limit));
    }
    return tightest;
}

/// The files and limits of this process.
inline MemorySources system_memory_sources() {
    MemorySources sources;
    sources.read_file = memory_detail::read_text_file;
#if defined(__unix__) || defined(__APPLE__)
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
        sources.address_space_limit = static_cast<std::uint64_t>(address_space.rlim_cur);
    }
    rlimit data{};
    if (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY) {
        sources.data_limit = static_cast<std::uint64_t>(data.rlim_cur);
    }
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size > 0) {
        sources.page_size = static_cast<std::uint64_t>(page_size);
    }
#endif
    return sources;
}

}  // namespace zelkor
