// Forests of classification trees grown from distances exported by
// `bench_forest_configs.py --export DIR`, with split rules the library does
// not offer beside the one it does, so that a variant can be measured over
// the whole panel before it is built into the trees.
//
// Usage: split_variants DIR TREES SEEDS THREADS SETS CONFIG [CONFIG ...]
//
// SETS is a comma-separated list of the folders of DIR ("bc" stands for the
// five breast cancer folds bc0..bc4). A CONFIG is a comma-separated list of
// key=value:
//   r    split rule: ex (the library's exemplar split), exv (exemplars with
//        the options below), km (exact k-medoids), hyb (km at nodes of at
//        most t records, exv above), skm (k-medoids on a sample of s
//        records, the others sent to the nearest medoid), mix (exv and skm
//        candidates, the purest kept)
//   k    draws of exemplars per dimension          bs   1: bootstrap samples
//   tie  order of a draw's exemplars, which decides ties: 0 by class as met,
//        1 random per draw, 2 random and every rotation tried, 3 largest class first,
//        4 smallest class first
//   s    exv: an exemplar is the medoid of s random records of its class;
//        skm: the records clustered
//   uni  1: exv draws as many exemplars as classes uniformly from the node
//   pc   exv: exemplars per class                  t    hyb's threshold
//   sub  percent of the records each tree draws without replacement
//   node dimensions per node (0: all)              msl, mss  leaf and split minimums
//   et   entropy at or below which a node is left a leaf
// Prints, per configuration and set, the mean accuracy over seeds (breast
// cancer: accuracy / ROC AUC over folds and seeds), each seed's accuracy, the
// median seconds of growth and the mean nodes per tree. Trees are grown on
// THREADS threads; predictions average the leaves' class shares.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clustering/kmedoids.hpp"
#include "dt/class_medoid_split.hpp"
#include "dt/column_reads.hpp"
#include "dt/distance_table.hpp"
#include "dt/exemplar_split.hpp"
#include "dt/flat_tree.hpp"
#include "dt/grow_from_tables.hpp"
#include "dt/random_draws.hpp"
#include "dt/split_node.hpp"
#include "dt/tree.hpp"
#include "dt/tree_growth.hpp"

namespace {

using namespace zelkor;

// One exported data set, its tables flattened into single vectors. Entry (d, i, j) of train is at
// d * n * n + i * n + j, and of test at d * m * n + i * n + j, where i is a test record and j a
// training record. Labels must lie in 0 to n_classes - 1, because grow_one uses them as indexes.
struct Set {
    std::string name;
    std::size_t dimensions = 0, n = 0, m = 0;
    int n_classes = 0;
    std::vector<double> train, test;  // (dimensions, n, n) and (dimensions, m, n)
    std::vector<int> y_train, y_test;
};

// Reads count values as raw bytes, so the file must hold T in this machine's byte order and size.
// A file that cannot be opened and one that is too short both leave the stream failed and end in
// the same exception.
template <class T>
std::vector<T> read_values(const std::string& path, std::size_t count) {
    std::vector<T> values(count);
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(T)));
    if (!file) {
        throw std::runtime_error("split_variants: cannot read " + std::to_string(count) + " values from " + path);
    }
    return values;
}

Set load(const std::string& folder, const std::string& name) {
    Set set;
    set.name = name;
    const std::string at = folder + "/" + name + "/";
    std::ifstream shape(at + "shape.txt");
    // The order of the four numbers is the file format. They are read before anything else because
    // the lengths of the four binary files follow from them.
    shape >> set.dimensions >> set.n >> set.m >> set.n_classes;
    if (!shape) {
        throw std::runtime_error("split_variants: no shape.txt in " + at);
    }
    set.train = read_values<double>(at + "train.bin", set.dimensions * set.n * set.n);
    set.test = read_values<double>(at + "test.bin", set.dimensions * set.m * set.n);
    set.y_train = read_values<int>(at + "y_train.bin", set.n);
    set.y_test = read_values<int>(at + "y_test.bin", set.m);
    return set;
}

/// A base n x n table restricted to the records of a bootstrap sample.
struct SampleTable {
    // Both pointers are borrowed, so the base table and the sample must outlive the view and stay
    // where they are while it is read.
    const double* base;
    std::size_t n;
    const std::vector<int>* sample;
    struct Row {
        const double* values;
        const std::vector<int>* sample;
        // Columns go through the sample just as rows do. With n = 4 and sample {1, 1, 3}, entry
        // [2][0] reads base[3 * 4 + 1] = base[13], and [0][1] reads base[5], the diagonal entry of
        // record 1, since both positions stand for that record.
        double operator[](std::size_t j) const { return values[(*sample)[j]]; }
        std::size_t size() const { return sample->size(); }
    };
    std::size_t size() const { return sample->size(); }
    Row operator[](std::size_t i) const { return Row{base + static_cast<std::size_t>((*sample)[i]) * n, sample}; }
};

// One configuration as parsed from the command line. The defaults describe the library's exemplar
// split with one draw per dimension, all records, all dimensions and no extra limits, so a CONFIG
// names only what differs.
struct Config {
    // Kept as typed, to label the line of results and to name the culprit in parse's error
    // message.
    std::string text;
    std::string rule = "ex";
    int draws = 1;
    // At 0 or 1, exv takes a plain random record of the class. For skm and mix, 0 means that the
    // whole node is clustered.
    int sample = 0;
    int per_class = 1;
    int bootstrap = 0;
    int per_node = 0;
    int min_leaf = 1;
    int min_split = 2;
    int tie = 0;
    // hyb uses exemplars at nodes larger than this, so the default of 0 makes it behave as exv at
    // every node that holds records.
    int threshold = 0;
    int uniform = 0;
    double entropy_threshold = 0.0;
    int subsample = 0;  // percent of the records drawn without replacement per tree (0: all)
};

// Starts from the defaults and overwrites one field per key, so a key given twice keeps its last
// value. An unknown key throws, as does a number that std::stoi or std::stod cannot read,
// including a missing one. The rule's name is not checked here but in grow_one, when a node is
// split.
Config parse(const std::string& text) {
    Config config;
    config.text = text;
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        const std::size_t equals = part.find('=');
        const std::string key = part.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
        // et and r are handled before the table below because their fields are not of type int,
        // which is all that the table's member pointers can address.
        if (key == "et") {
            config.entropy_threshold = std::stod(value);
            continue;
        }
        if (key == "r") {
            config.rule = value;
            continue;
        }
        // Maps each key to the field it sets. A new integer option needs a field in Config and one
        // entry here, with no further branch.
        static const std::pair<const char*, int Config::*> numbers[] = {
            {"k", &Config::draws},       {"s", &Config::sample},      {"pc", &Config::per_class},
            {"bs", &Config::bootstrap},  {"node", &Config::per_node}, {"msl", &Config::min_leaf},
            {"mss", &Config::min_split}, {"tie", &Config::tie},       {"t", &Config::threshold},
            {"sub", &Config::subsample}, {"uni", &Config::uniform}};
        const auto* found = std::find_if(std::begin(numbers), std::end(numbers),
                                         [&key](const auto& entry) { return key == entry.first; });
        if (found == std::end(numbers)) {
            throw std::runtime_error("split_variants: unknown key " + key + " in " + text);
        }
        config.*(found->second) = std::stoi(value);
    }
    return config;
}

/// The order in which a draw lists its classes' exemplars: the first
/// nearest exemplar takes a record, so the order decides ties.
std::vector<std::size_t> class_order(const std::vector<std::vector<std::size_t>>& members, int tie,
                                     std::mt19937_64& generator) {
    // The order starts as the classes stand in members, and tie 0 returns it unchanged.
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort is stable, so classes of equal size keep the order of members. Sizes 5, 9, 5 give
    // the order 1, 0, 2 for tie 3 and 0, 2, 1 for tie 4. Neither takes a number from the
    // generator.
    if (tie == 3 || tie == 4) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return tie == 3 ? members[a].size() > members[b].size() : members[a].size() < members[b].size();
        });
    } else if (tie == 1 || tie == 2) {
        // A Fisher-Yates shuffle: position i is swapped with one chosen from i to the end. The
        // bound is written i + 1 < size so that an empty order does not wrap around below zero.
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            std::swap(order[i], order[i + static_cast<std::size_t>(generator() % (order.size() - i))]);
        }
    }
    return order;
}

// Returns the records, not node positions, that serve as exemplars for one draw along one table.
// Without uni there are per_class of them for each class, listed class by class in the order
// class_order gives. That order matters, because it settles which exemplar takes a record that is
// equally near to two.
template <class ByColumn>
std::vector<int> draw_exemplars(const std::vector<int>& node_indexes, const ByColumn& table,
                                const std::vector<std::vector<std::size_t>>& members, const Config& config,
                                std::mt19937_64& generator) {
    std::vector<int> exemplars;
    // The uniform draw ignores the classes except for their number, so a class may get no exemplar
    // and another several. The options pc, s and the class order have no effect here, though
    // exemplar_variant still rotates the result under tie 2.
    if (config.uniform) {
        for (const std::size_t q : draw_positions(node_indexes.size(), members.size(), generator)) {
            exemplars.push_back(node_indexes[q]);
        }
        return exemplars;
    }
    for (const std::size_t c : class_order(members, config.tie, generator)) {
        const auto& of_class = members[c];
        for (int e = 0; e < config.per_class; ++e) {
            // A medoid needs at least two records to choose from, so s of 0 or 1 and classes with
            // a single record take the plain random draw below.
            if (config.sample > 1 && of_class.size() > 1) {
                // A class smaller than s is used whole: with s = 5 and 3 records, count is 3.
                const std::size_t count =
                    std::min<std::size_t>(of_class.size(), static_cast<std::size_t>(config.sample));
                std::vector<std::size_t> among;
                for (const std::size_t q : draw_positions(of_class.size(), count, generator)) {
                    among.push_back(of_class[q]);
                }
                exemplars.push_back(class_medoid_detail::medoid_of(table, node_indexes, among, EachRecordOnce{}));
            } else {
                // The entries of of_class are positions in the node, hence the second lookup
                // through node_indexes. The modulo requires that members holds no empty class.
                // With pc above 1 the picks are independent, so the same record can come up twice.
                exemplars.push_back(node_indexes[of_class[static_cast<std::size_t>(generator() % of_class.size())]]);
            }
        }
    }
    return exemplars;
}

// Routes the whole node to the given exemplars, scores the outcome, and offers it to the running
// best. The caller passes the same result and best for all candidates of a node and calls
// take_partition once at the end. Here d is a position among the tables offered at this node,
// which grow_one later turns into a dimension of the data.
template <class ByColumn>
void score_candidate(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes, const ByColumn& table,
                     const std::vector<int>& classes, std::vector<int> exemplars, std::size_t d, std::size_t min_leaf,
                     SplitResult& result, split_detail::Partition& best) {
    const auto label_of = [&classes](int record) { return classes[static_cast<std::size_t>(record)]; };
    split_detail::Partition candidate;
    candidate.medoid_indexes = std::move(exemplars);
    split_detail::route_and_score(
        table, node_indexes, unique_labels.size(),
        [&](int record) { return split_detail::class_index_of(record, unique_labels, unique_labels.size(), label_of); },
        candidate);
    split_detail::keep_if_lower(std::move(candidate), d, result, best, min_leaf);
}

// Tries every table, every draw and, under tie 2, every rotation, and returns the best candidate.
// With 4 tables, 2 draws and 3 classes of one exemplar each, tie 2 scores 4 * 2 * 3 = 24
// candidates, the other tie settings 8.
template <class ByColumn>
SplitResult exemplar_variant(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                             const std::vector<ByColumn>& tables, const std::vector<int>& classes, const Config& config,
                             std::mt19937_64& generator, std::size_t min_leaf) {
    const auto members = class_medoid_detail::members_by_class(node_indexes, classes, unique_labels);
    SplitResult result;
    split_detail::Partition best;
    for (std::size_t d = 0; d < tables.size(); ++d) {
        for (int draw = 0; draw < config.draws; ++draw) {
            const std::vector<int> drawn = draw_exemplars(node_indexes, tables[d], members, config, generator);
            // A rotation keeps the same exemplars and changes only their precedence, so candidates
            // differ only in where equally near records go. Each position of the draw comes first
            // once, but not every permutation is tried.
            const std::size_t rotations = config.tie == 2 ? drawn.size() : 1;
            for (std::size_t r = 0; r < rotations; ++r) {
                std::vector<int> rotated(drawn.size());
                for (std::size_t e = 0; e < drawn.size(); ++e) {
                    // For the draw {4, 7, 9}, r = 1 gives {7, 9, 4}. A fresh vector is built each
                    // time because score_candidate takes it over, while drawn is needed for the
                    // next rotation.
                    rotated[e] = drawn[(e + r) % drawn.size()];
                }
                score_candidate(unique_labels, node_indexes, tables[d], classes, std::move(rotated), d, min_leaf,
                                result, best);
            }
        }
    }
    split_detail::take_partition(std::move(best), result);
    return result;
}

/// k-medoids (k: the classes of the node) on a sample of the node's records
/// along each table, every record sent to the nearest medoid.
template <class Table, class ByColumn>
void sampled_kmedoids(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                      const std::vector<Table>& tables, const std::vector<ByColumn>& by_column,
                      const std::vector<int>& classes, const Config& config, std::mt19937_64& generator,
                      std::size_t min_leaf, SplitResult& result, split_detail::Partition& best) {
    // The number of clusters is the number of classes found in this node, which can be smaller
    // than the number in the whole data set.
    const std::size_t k = class_medoid_detail::members_by_class(node_indexes, classes, unique_labels).size();
    const auto sample = static_cast<std::size_t>(config.sample);
    std::vector<int> clustered = node_indexes;
    // The sample is drawn once, before the loop, so all tables of the node are compared on the
    // same records. A node no larger than s is clustered whole and takes nothing from the
    // generator.
    if (sample > 0 && node_indexes.size() > sample) {
        clustered.clear();
        for (const std::size_t p : draw_positions(node_indexes.size(), sample, generator)) {
            clustered.push_back(node_indexes[p]);
        }
    }
    for (std::size_t d = 0; d < tables.size(); ++d) {
        const DistanceTable local = split_detail::local_table(tables[d], clustered);
        const RowPointers rows = row_pointers(local);
        std::vector<int> medoids;
        for (const int p : kmedoids(rows.equal_rows(), static_cast<int>(k))) {
            // kmedoids answers with positions in the local table, which follow the order of
            // clustered. They must become records again before the whole node, not just the
            // sample, is routed to them.
            medoids.push_back(clustered[static_cast<std::size_t>(p)]);
        }
        score_candidate(unique_labels, node_indexes, by_column[d], classes, std::move(medoids), d, min_leaf, result,
                        best);
    }
}

// Grows one tree on the given tables and flattens it. Records are numbered 0 to n - 1 within these
// tables, so for a sampled tree they are positions in the sample and not records of the data set.
// All randomness comes from one generator seeded here, so every extra draw in a split rule changes
// the later nodes too.
template <class Table>
FlatTree grow_one(const std::vector<Table>& tables, const std::vector<int>& classes, int n_classes,
                  const Config& config, std::uint64_t seed) {
    using Node = DT<int>::Node;
    const std::size_t n = classes.size();
    // The items the tree is grown on are the record numbers themselves: item r is r, and label_of
    // looks its class up.
    std::vector<int> payments(n);
    std::iota(payments.begin(), payments.end(), 0);
    const DT<int>::Response label_of = [&classes](const int& r) { return classes[static_cast<std::size_t>(r)]; };
    // Labels are listed in the order they first occur, and classes without a record in this tree
    // are left out. Labels 2, 0, 2, 1 give {2, 0, 1}.
    std::vector<int> unique_labels;
    std::vector<bool> met(static_cast<std::size_t>(n_classes), false);
    for (const int c : classes) {
        if (!met[static_cast<std::size_t>(c)]) {
            met[static_cast<std::size_t>(c)] = true;
            unique_labels.push_back(c);
        }
    }
    std::mt19937_64 generator(seed);
    const std::vector<ColumnReads<Table>> by_column = column_reads(tables);
    std::vector<std::size_t> every(tables.size());
    std::iota(every.begin(), every.end(), std::size_t{0});
    const auto per_node = static_cast<std::size_t>(config.per_node);
    // Using all dimensions bypasses the draw, so node=0 and a node value at or above the number of
    // tables consume the same random numbers and grow the same tree.
    const bool all_tables = per_node == 0 || per_node >= tables.size();
    const auto min_leaf = static_cast<std::size_t>(config.min_leaf);
    GrowthLimits limits;
    limits.min_samples_split = static_cast<std::size_t>(config.min_split);
    // The leaf minimum goes both to the grower and, through min_leaf, to the split rules, which
    // need it to judge their candidates.
    limits.min_samples_leaf = min_leaf;
    const auto kmedoids_split = [&](const std::vector<int>& node_indexes, const std::vector<int>& known,
                                    const std::vector<grow_detail::TableRef<Table>>& chosen) {
        return split_node_with<int, grow_detail::TableRef<Table>>(
            known, node_indexes, chosen, payments, label_of,
            [](const EqualRows& rows, int k) { return kmedoids(rows, k); }, EachRecordOnce{}, min_leaf);
    };
    // Chooses the split of one node for the grower. It draws from the shared generator, so the
    // tree depends on the order in which nodes are visited. Dimensions are drawn first, then
    // whatever the rule itself draws.
    auto select = [&](const std::vector<int>& node_indexes, const std::vector<int>& known) {
        const std::vector<std::size_t> drawn = all_tables ? every : draw_positions(tables.size(), per_node, generator);
        // Both sets of references follow the order of drawn, so one position means the same
        // dimension in either and in result.dimension.
        const auto chosen = grow_detail::refs(tables, drawn);
        const auto chosen_columns = grow_detail::refs(by_column, drawn);
        SplitResult result;
        const std::string& rule = config.rule;
        if (rule == "ex") {
            result =
                split_by_exemplars(known, node_indexes, chosen_columns, classes, static_cast<std::size_t>(config.draws),
                                   generator, {}, EachRecordOnce{}, min_leaf);
        } else if (rule == "exv" ||
                   (rule == "hyb" && node_indexes.size() > static_cast<std::size_t>(config.threshold))) {
            // Under hyb with t = 50, a node of 51 records comes here and one of 50 falls through
            // to the exact k-medoids in the next branch.
            result = exemplar_variant(known, node_indexes, chosen_columns, classes, config, generator, min_leaf);
        } else if (rule == "km" || rule == "hyb") {
            result = kmedoids_split(node_indexes, known, chosen);
        } else if (rule == "skm" || rule == "mix") {
            // mix: the exemplar candidates first, then k-medoids', the purer kept (exemplars at a tie)
            SplitResult exemplars;
            if (rule == "mix") {
                exemplars = exemplar_variant(known, node_indexes, chosen_columns, classes, config, generator, min_leaf);
            }
            split_detail::Partition best;
            sampled_kmedoids(known, node_indexes, chosen, chosen_columns, classes, config, generator, min_leaf, result,
                             best);
            split_detail::take_partition(std::move(best), result);
            // Written as a negated less-than so that equal entropies keep the exemplars' split.
            if (rule == "mix" && !(result.split_entropy < exemplars.split_entropy)) {
                result = std::move(exemplars);
            }
        } else {
            throw std::runtime_error("split_variants: unknown rule " + rule);
        }
        // The rules number dimensions by their place among those drawn. With drawn = {1, 4}, a
        // result of 1 becomes dimension 4. A negative value is not such a place and is passed on
        // untouched.
        if (result.dimension >= 0) {
            result.dimension = static_cast<int>(drawn[static_cast<std::size_t>(result.dimension)]);
        }
        return result;
    };
    std::vector<int> records(n);
    std::iota(records.begin(), records.end(), 0);
    const auto root = std::make_shared<Node>();
    TreeGrower<Node, int, DT<int>::Response, decltype(select), EachRecordOnce>(
        payments, unique_labels, label_of, config.entropy_threshold, 0.0, limits, std::move(select))
        .grow(root, records);
    // Flattening reads by_column and classes, so it has to happen before this function's locals go
    // away.
    return flatten_tree(*root, by_column, classes, n_classes, records);
}

// A grown tree with the key to its record numbers. The tree names its medoids by position in the
// sample, while test rows have one column per training record, so prediction must go through
// sample.
struct Planted {
    FlatTree tree;
    std::vector<int> sample;  // training record of each of the tree's records
};

// The SplitMix64 step. The trees of a forest have consecutive seeds, and this scatters them before
// they reach the generator. Every operation is invertible, so different seeds stay different.
std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Draws a tree's records, then grows it on them. The result depends only on the data, the
// configuration and the seed. If both bs and sub are given, the bootstrap wins.
Planted plant(const Set& data, const Config& config, std::uint64_t seed) {
    Planted planted;
    std::mt19937_64 generator(mix64(seed));
    planted.sample.resize(data.n);
    if (config.bootstrap) {
        for (int& record : planted.sample) {
            record = static_cast<int>(generator() % data.n);
        }
        // Sorting puts repeated records side by side: draws 3, 0, 3, 1, 4 become 0, 1, 3, 3, 4,
        // and record 2 is absent from this tree.
        std::sort(planted.sample.begin(), planted.sample.end());
    } else if (config.subsample > 0) {
        // Integer division rounds down: 63 percent of 150 records gives 9450 / 100 = 94.
        const std::size_t count = data.n * static_cast<std::size_t>(config.subsample) / 100;
        planted.sample.clear();
        for (const std::size_t record : draw_positions(data.n, count, generator)) {
            planted.sample.push_back(static_cast<int>(record));
        }
        std::sort(planted.sample.begin(), planted.sample.end());
    } else {
        std::iota(planted.sample.begin(), planted.sample.end(), 0);
    }
    std::vector<int> classes(planted.sample.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
        classes[i] = data.y_train[static_cast<std::size_t>(planted.sample[i])];
    }
    // Without sampling this is the generator's first number, so configurations that use all
    // records grow tree i of a seed from the same growth seed and differ only by their options.
    const std::uint64_t growth_seed = generator();
    if (config.bootstrap || config.subsample > 0) {
        std::vector<SampleTable> tables;
        for (std::size_t d = 0; d < data.dimensions; ++d) {
            // The views point into planted.sample, so it must not change until grow_one returns.
            tables.push_back({data.train.data() + d * data.n * data.n, data.n, &planted.sample});
        }
        planted.tree = grow_one(tables, classes, data.n_classes, config, growth_seed);
    } else {
        // With all records the sample is the identity, so the tables are read directly, without a
        // lookup per entry.
        std::vector<SquareTableView> tables;
        for (std::size_t d = 0; d < data.dimensions; ++d) {
            tables.emplace_back(data.train.data() + d * data.n * data.n, data.n);
        }
        planted.tree = grow_one(tables, classes, data.n_classes, config, growth_seed);
    }
    return planted;
}

/// Adds the class shares of the leaf that test record `i` reaches.
void add_leaf_shares(const Set& data, const Planted& planted, std::size_t i, std::vector<double>& shares) {
    const FlatTree& tree = planted.tree;
    const auto at = [](int node) { return static_cast<std::size_t>(node); };
    int node = 0;
    while (tree.n_children[at(node)] > 0) {
        const auto d = static_cast<std::size_t>(tree.split_dimension[at(node)]);
        // The test record's distances to all training records along d. With m = 50, n = 100, d = 1
        // and i = 3 the row starts at 5000 + 300 = 5300.
        const double* row = data.test.data() + d * data.m * data.n + i * data.n;
        const int first = tree.first_child[at(node)];
        int nearest = first;
        double smallest = row[planted.sample[at(tree.medoid[at(first)])]];
        for (int child = first + 1; child < first + tree.n_children[at(node)]; ++child) {
            const double distance = row[planted.sample[at(tree.medoid[at(child)])]];
            // Children are stored one after another, and the strict comparison leaves a tie with
            // the first of them, as in training.
            if (distance < smallest) {
                smallest = distance;
                nearest = child;
            }
        }
        node = nearest;
    }
    const std::size_t base = at(node) * static_cast<std::size_t>(tree.n_classes);
    // Dividing by the leaf's total gives every tree the same say, whatever the size of the leaf:
    // class values 3 and 1 add 0.75 and 0.25.
    double total = 0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(tree.n_classes); ++c) {
        total += tree.value[base + c];
    }
    for (std::size_t c = 0; c < static_cast<std::size_t>(tree.n_classes); ++c) {
        shares[c] += tree.value[base + c] / total;
    }
}

// ROC AUC from the rank sum of the records labelled 1. Scores 0.2, 0.5, 0.5, 0.9 with labels 0, 0,
// 1, 1 have ranks 1, 2.5, 2.5, 4, so the sum is 6.5 and the result (6.5 - 3) / 4 = 0.875. Both
// classes must occur, as otherwise the last line divides zero by zero.
double roc_auc(const std::vector<double>& score, const std::vector<int>& y) {
    std::vector<std::size_t> order(score.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return score[a] < score[b]; });
    std::vector<double> rank(score.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && score[order[j + 1]] == score[order[i]]) {
            ++j;
        }
        for (std::size_t t = i; t <= j; ++t) {
            // Positions i to j hold equal scores and share their mean rank, which counts a tied
            // pair as half. The 1.0 turns positions from 0 into ranks from 1.
            rank[order[t]] = static_cast<double>(i + j) / 2.0 + 1.0;
        }
        i = j + 1;
    }
    double positives = 0, negatives = 0, rank_sum = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (y[i] == 1) {
            positives += 1;
            rank_sum += rank[i];
        } else {
            negatives += 1;
        }
    }
    return (rank_sum - positives * (positives + 1) / 2) / (positives * negatives);
}

struct Outcome {
    double accuracy, auc, seconds, nodes;
};

// Grows a forest in parallel, then predicts the test records on the calling thread. Only the
// sampling and growth of the trees are timed.
Outcome run(const Set& data, const Config& config, int trees, int seed, int threads) {
    std::vector<Planted> forest(static_cast<std::size_t>(trees));
    std::atomic<int> next{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic counter hands each tree number to one worker, which writes only that slot
            // of the presized forest, so no lock is needed.
            for (int i = next++; i < trees; i = next++) {
                // The seed depends on the tree's number and not on the thread, so any thread count
                // grows the same forest. Seed 2, tree 5 gives 2000006 + 5 = 2000011. Seeds of
                // different forests do not overlap while a forest has at most 1000003 trees.
                const std::uint64_t tree_seed =
                    static_cast<std::uint64_t>(seed) * 1000003ULL + static_cast<std::uint64_t>(i);
                forest[static_cast<std::size_t>(i)] = plant(data, config, tree_seed);
            }
        });
    }
    // The forest may be read only after every worker has finished.
    for (std::thread& worker : pool) {
        worker.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double nodes = 0;
    for (const Planted& planted : forest) {
        nodes += static_cast<double>(planted.tree.node_count());
    }
    std::size_t correct = 0;
    std::vector<double> score(data.m);
    for (std::size_t i = 0; i < data.m; ++i) {
        std::vector<double> shares(static_cast<std::size_t>(data.n_classes), 0.0);
        for (const Planted& planted : forest) {
            add_leaf_shares(data, planted, i, shares);
        }
        // max_element returns the first maximum, so a tie goes to the lowest class.
        const auto predicted = std::max_element(shares.begin(), shares.end()) - shares.begin();
        correct += predicted == data.y_test[i] ? 1 : 0;
        // The sum over trees is not divided by their number, since the AUC depends only on the
        // order of the scores.
        score[i] = shares.size() > 1 ? shares[1] : 0.0;
    }
    return {static_cast<double>(correct) / static_cast<double>(data.m),
            data.n_classes == 2 ? roc_auc(score, data.y_test) : 0.0, seconds, nodes / trees};
}

double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: split_variants DIR TREES SEEDS THREADS SETS CONFIG [CONFIG ...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int trees = std::atoi(argv[2]);
    const int seeds = std::atoi(argv[3]);
    const int threads = std::atoi(argv[4]);
    // All sets are loaded once, before any configuration runs, so every configuration is measured
    // on the same data in memory.
    std::vector<std::vector<Set>> groups;  // breast cancer's folds form one group
    std::stringstream names(argv[5]);
    for (std::string name; std::getline(names, name, ',');) {
        std::vector<Set> group;
        if (name == "bc") {
            for (int fold = 0; fold < 5; ++fold) {
                group.push_back(load(folder, "bc" + std::to_string(fold)));
            }
        } else {
            group.push_back(load(folder, name));
        }
        groups.push_back(std::move(group));
    }
    for (int a = 6; a < argc; ++a) {
        const Config config = parse(argv[a]);
        std::printf("%-32s", config.text.c_str());
        for (const std::vector<Set>& group : groups) {
            std::vector<double> accuracies, aucs, seconds, nodes;
            std::string per_seed;
            for (int seed = 0; seed < seeds; ++seed) {
                double seed_accuracy = 0;
                for (const Set& data : group) {
                    const Outcome outcome = run(data, config, trees, seed, threads);
                    accuracies.push_back(outcome.accuracy);
                    aucs.push_back(outcome.auc);
                    seconds.push_back(outcome.seconds);
                    nodes.push_back(outcome.nodes);
                    // Averages the folds of a group within one seed. For a single set this is just
                    // its accuracy.
                    seed_accuracy += outcome.accuracy / static_cast<double>(group.size());
                }
                // Cuts the number to three decimals without rounding: 0.956700 is shown as 0.956.
                per_seed += (seed > 0 ? "/" : "") + std::to_string(seed_accuracy).substr(0, 5);
            }
            std::sort(seconds.begin(), seconds.end());
            // For an even number of runs this is the upper of the two middle values.
            const double median_seconds = seconds[seconds.size() / 2];
            if (group.size() > 1) {
                std::printf(" | bc %.4f / %.4f (%.2f s)", mean(accuracies), mean(aucs), median_seconds);
            } else {
                std::printf(" | %s %.4f [%s] (%.2f s, %.0f nodes)", group[0].name.c_str(), mean(accuracies),
                            per_seed.c_str(), median_seconds, mean(nodes));
            }
            // A line fills up slowly, one group at a time, so each finished group is pushed out at
            // once even when the output is not a terminal.
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
