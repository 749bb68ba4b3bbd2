#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vc {

// One share of a batch split among processes: this process takes share `index` of `count`,
// counted from 0.
struct ShardSpec {
    int index = 0;
    int count = 1;
};

// Reads "K/N" (0 <= K < N), or "slurm": K and N of the Slurm array task that runs us
// (SLURM_ARRAY_TASK_ID less SLURM_ARRAY_TASK_MIN, over SLURM_ARRAY_TASK_STEP, and
// SLURM_ARRAY_TASK_COUNT). `environment` reads a variable (empty when unset). Returns nothing
// and sets `error` when the text or the environment does not name a share.
std::optional<ShardSpec> ParseShard(const QString& text,
                                    const std::function<QByteArray(const char*)>& environment,
                                    QString* error);

// One document of a batch, as the split sees it.
struct ShardItem {
    std::uint64_t hash = 0;  // StableHash of its path
    qint64 weight = 0;       // what converting it costs, as bytes
};

// The share (0 .. count-1) of every item, or -1 for an item that repeats another (the same
// hash, weight and key). Items are dealt heaviest first, ties by hash, then key, each to the
// share with the least weight so far (the lowest share of equal ones), so that the shares end
// at about the same time and every process computes the same split from the same set of items,
// in whatever order they were listed. `compareKeys(a, b)` compares the keys (paths) of items a
// and b as strcmp does.
std::vector<int> AssignShards(const std::vector<ShardItem>& items, int count,
                              const std::function<int(size_t, size_t)>& compareKeys);

// The weight of a document of `bytes` bytes: its size plus what starting the tools costs, so
// that many tiny (or missing) files are spread as evenly as a few large ones.
inline qint64 DocumentWeight(qint64 bytes) {
    return std::max<qint64>(bytes, 0) + 256 * 1024;
}

}  // namespace vc
