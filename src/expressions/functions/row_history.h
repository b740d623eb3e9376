// RowHistories: the value queues of lag() and of shift() with a negative
// offset on a non-text value. There is one queue per distance k, not one per
// call site: every call with distance k puts its value in and takes out the
// value some call with the same distance put in k calls earlier.
//
// Invariants of the queue of distance k: it holds min(calls so far, k)
// values; it grows by one value per call and never reserves more than k, so
// a distance far beyond the number of rows costs only what the calls put in.
// Once full it is a ring whose oldest value sits at `oldest`.
//
// The queues live for one execution and are never cleared between rows, BY
// groups or sources.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "values/scalar_value.h"

namespace varnel {

struct RowHistoryQueue {
  std::vector<ScalarValue> values;
  std::size_t oldest = 0;  // meaningful once values holds the distance
};

struct RowHistories {
  // Distances up to this one live in a fixed array, so the common lag(x) is
  // an indexed load; longer ones in a map. Both keep their queues in place.
  static constexpr std::uint64_t kInlineDistances = 16;

  std::array<RowHistoryQueue, kInlineDistances + 1> short_queues;  // index 0 unused
  std::unordered_map<std::uint64_t, RowHistoryQueue> long_queues;

  // The queue of a distance (at least 1), created empty on first use.
  RowHistoryQueue& queue(std::uint64_t distance);
  // Nothing for a distance no call has used yet.
  const RowHistoryQueue* find(std::uint64_t distance) const;
};

// Puts value into the queue of distance (at least 1). Once the queue is
// full, value receives the value put in distance calls earlier and the call
// returns true; during the first distance calls value is consumed and the
// call returns false (the caller's default is the result).
bool exchange_row_history(RowHistories& histories, std::uint64_t distance, ScalarValue& value);

}  // namespace varnel
