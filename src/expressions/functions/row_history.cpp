#include "expressions/functions/row_history.h"

#include <algorithm>
#include <utility>

namespace varnel {

RowHistoryQueue& RowHistories::queue(std::uint64_t distance) {
  if (distance <= kInlineDistances) return short_queues[distance];
  return long_queues[distance];
}

const RowHistoryQueue* RowHistories::find(std::uint64_t distance) const {
  if (distance <= kInlineDistances) {
    const RowHistoryQueue& queue = short_queues[distance];
    return queue.values.empty() ? nullptr : &queue;
  }
  auto it = long_queues.find(distance);
  return it == long_queues.end() ? nullptr : &it->second;
}

bool exchange_row_history(RowHistories& histories, std::uint64_t distance, ScalarValue& value) {
  RowHistoryQueue& queue = histories.queue(distance);
  std::vector<ScalarValue>& values = queue.values;
  if (values.size() < distance) {
    // Still filling: grow geometrically, but never past the distance.
    if (values.size() == values.capacity()) {
      const std::uint64_t wanted = std::max<std::uint64_t>(4, 2 * std::uint64_t{values.capacity()});
      values.reserve(static_cast<std::size_t>(std::min(wanted, distance)));
    }
    values.push_back(std::move(value));
    return false;
  }
  // Full: the oldest value leaves and the new one takes its place, which
  // makes it the newest of the ring.
  value.swap(values[queue.oldest]);
  if (++queue.oldest == values.size()) queue.oldest = 0;
  return true;
}

}  // namespace varnel
