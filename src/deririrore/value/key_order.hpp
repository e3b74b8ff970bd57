#pragma once
// Object members in key order, the last of equal keys kept (as JSON objects read and built here do).
#include <algorithm>
#include <cstddef>
#include <vector>

namespace deririrore::value::detail {

// Up to this many items, sorting is by insertion (objects are mostly small).
inline constexpr std::size_t kInsertionSortedMembers = 16;

// Sorts `items` by `less`, which must order equal keys by their position, so that the last of a run
// of equal keys is the one given last; then keeps only that one of each run.
template <class T, class Less, class SameKey>
void sort_keeping_last(std::vector<T>& items, Less less, SameKey same_key) {
    const std::size_t count = items.size();
    if (count <= kInsertionSortedMembers) {
        for (std::size_t i = 1; i < count; ++i) {
            const T x = items[i];
            std::size_t j = i;
            for (; j > 0 && less(x, items[j - 1]); --j) items[j] = items[j - 1];
            items[j] = x;
        }
    } else {
        std::sort(items.begin(), items.end(), less);
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count && same_key(items[i], items[i + 1])) continue;
        items[out++] = items[i];
    }
    items.resize(out);
}

}  // namespace deririrore::value::detail
