/*
 * Turns a --shard argument into this process's share of a batch, and deals a batch's items among
 * the shares. ParseShard reads either "K/N" or the Slurm array variables through the given
 * environment reader, then checks that the share lies in range. AssignShards puts the items in a
 * fixed order by weight, hash and key, skips repeats that end up next to each other, and hands
 * each item to the lightest share so far. The order depends only on the items' values, so every
 * process given the same set computes the same split.
 */
#include "convert/shard.h"

#include <algorithm>
#include <queue>

namespace vc {

namespace {

// Leading and trailing blanks are allowed; empty or non-numeric text gives nothing.
std::optional<int> number(const QByteArray& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

std::optional<ShardSpec> ParseShard(const QString& text,
                                    const std::function<QByteArray(const char*)>& environment,
                                    QString* error) {
    ShardSpec spec;
    if (text == QStringLiteral("slurm")) {
        const auto id = number(environment("SLURM_ARRAY_TASK_ID"));
        const auto count = number(environment("SLURM_ARRAY_TASK_COUNT"));
        if (!id || !count) {
            *error = QStringLiteral(
                "--shard slurm needs SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT (run it as a "
                "task of a Slurm job array)");
            return std::nullopt;
        }
        // Array task ids need not start at 0 or step by 1, so the id is shifted and divided: id 5
        // with min 1 and step 2 is share (5-1)/2 = 2. A step of 0 or less is treated as 1.
        const int min = number(environment("SLURM_ARRAY_TASK_MIN")).value_or(0);
        const int step = std::max(1, number(environment("SLURM_ARRAY_TASK_STEP")).value_or(1));
        spec = {(*id - min) / step, *count};
    } else {
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        bool okIndex = false;
        bool okCount = false;
        // A slash at position 0 ("/3") leaves both flags false and is rejected. An empty or
        // non-numeric part on either side also fails its toInt.
        if (slash > 0) {
            spec.index = text.left(slash).toInt(&okIndex);
            spec.count = text.mid(slash + 1).toInt(&okCount);
        }
        if (!okIndex || !okCount) {
            *error = QStringLiteral("--shard needs K/N (share K of N, counted from 0) or slurm");
            return std::nullopt;
        }
    }
    // Both forms end here, so a Slurm share outside 0..count-1 is rejected too. The message's
    // upper bound is never shown below 0.
    if (spec.count < 1 || spec.index < 0 || spec.index >= spec.count) {
        *error = QStringLiteral("--shard %1/%2: the share must be from 0 to %3")
                     .arg(spec.index)
                     .arg(spec.count)
                     .arg(std::max(0, spec.count - 1));
        return std::nullopt;
    }
    return spec;
}

std::vector<int> AssignShards(const std::vector<ShardItem>& items, int count,
                              const std::function<int(size_t, size_t)>& compareKeys) {
    // Sorted as values, not through the index: a million items sort several times faster so.
    struct Entry {
        qint64 weight;
        std::uint64_t hash;
        size_t item;
    };
    std::vector<Entry> sorted(items.size());
    for (size_t i = 0; i < items.size(); ++i) sorted[i] = {items[i].weight, items[i].hash, i};
    std::sort(sorted.begin(), sorted.end(), [&](const Entry& a, const Entry& b) {
        if (a.weight != b.weight) return a.weight > b.weight;
        if (a.hash != b.hash) return a.hash < b.hash;
        return compareKeys(a.item, b.item) < 0;
    });
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < sorted.size(); ++i) order[i] = sorted[i].item;
    // Releases the sort buffer before the heap and the deal.
    sorted = {};
    std::vector<int> share(items.size(), -1);
    // The least loaded share on top; of equal loads, the lowest share.
    using Load = std::pair<qint64, int>;
    // std::greater on (load, share) pairs makes this a min-heap, so equal loads pop the lower
    // share number.
    std::priority_queue<Load, std::vector<Load>, std::greater<>> loads;
    for (int k = 0; k < count; ++k) loads.push({0, k});
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t item = order[i];
        // Repeats sort next to each other because all three sort keys tie. A skipped item keeps
        // share -1.
        if (i > 0) {
            const size_t previous = order[i - 1];
            if (items[previous].hash == items[item].hash &&
                items[previous].weight == items[item].weight && compareKeys(previous, item) == 0)
                continue;  // listed twice: converted once
        }
        // Weights 5, 3, 3 over two shares: 5 goes to share 0, the first 3 to share 1, and the
        // second 3 to share 1 again because its load of 3 is below 5.
        Load least = loads.top();
        loads.pop();
        share[item] = least.second;
        least.first += items[item].weight;
        loads.push(least);
    }
    return share;
}

}  // namespace vc
