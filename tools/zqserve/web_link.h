// What zqserve's web server and its controller trade, the scan never waiting for the server: the
// state that the controller publishes after each pass, and the writes (forces, lifts, values set
// once) that the server hands over and the controller answers between two passes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "tools/zqserve/forces.h"
#include "tools/zqserve/statistics.h"

namespace zq {

// The last online change or rollback of a run.
struct LastChange {
  std::string kind;  // "", "change", "rollback" or "refused"
  long long cycle = 0;
  std::string message;  // its line, without "zqserve: cycle N: " and the line feed
};

// The state after one pass, as the page shows it.
struct Published {
  long long cycle = 0;
  bool running = true;
  Memories memories;
  RunStatistics statistics;  // the totals
  RunStatistics window;      // the last 60 seconds
  std::string programPath;
  std::shared_ptr<const Program> program;  // replaced, never changed, by a change
  std::shared_ptr<const std::vector<Force>> forces;
  std::shared_ptr<const LastChange> change;
};

// The least and the greatest value of each cell over the states published since the last look.
struct CellRanges {
  Memories least;
  Memories greatest;
};

// The latest state, under a lock held only for a copy; and the range of each cell over every
// state published since the last takeRanges(), so that a value held for one pass still shows.
class StateBoard {
 public:
  void publish(const Published& state) {
    const std::lock_guard lock(mutex_);
    state_ = state;
    if (fresh_) {
      ranges_.least = state.memories;
      ranges_.greatest = state.memories;
      fresh_ = false;
      return;
    }
    widen(ranges_.least.bits, ranges_.greatest.bits, state.memories.bits);
    widen(ranges_.least.int16s, ranges_.greatest.int16s, state.memories.int16s);
  }
  // Ends the run: the state says it no longer runs.
  void stopped() {
    const std::lock_guard lock(mutex_);
    state_.running = false;
  }
  [[nodiscard]] Published latest() const {
    const std::lock_guard lock(mutex_);
    return state_;
  }
  // The latest state and the ranges since the last call, which start again from the next state.
  Published takeRanges(CellRanges& ranges) {
    const std::lock_guard lock(mutex_);
    ranges = fresh_ ? CellRanges{state_.memories, state_.memories} : ranges_;
    fresh_ = true;
    return state_;
  }

 private:
  template <typename Cells>
  static void widen(Cells& least, Cells& greatest, const Cells& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      least[i] = std::min(least[i], values[i]);
      greatest[i] = std::max(greatest[i], values[i]);
    }
  }

  mutable std::mutex mutex_;
  Published state_;
  CellRanges ranges_;
  bool fresh_ = true;
};

// `text` as a JSON string, quotes included: its quotes and backslashes escaped, and its control
// characters as \u00XX, so that a name a request brings cannot break the JSON it is put in.
std::string jsonString(std::string_view text);

// A write of the page: what it is, on what, with which body, from whom. A reset of the
// statistics' totals goes the same way, to be applied between two passes.
struct WriteRequest {
  enum class Kind { force, lift, liftAll, set, resetStatistics };
  Kind kind = Kind::force;
  std::string what;    // a name or a cell; "" for liftAll
  std::string body;    // {"value": V} of force and set
  std::string client;  // the client's address, for the log
};

// The answer of the controller: the HTTP status and a JSON body.
struct WriteAnswer {
  int status = 200;
  std::string json;
};

// The writes on their way to the controller: the server's thread asks and waits (at most
// `timeout`); the controller answers every pending one between two passes.
class WriteDesk {
 public:
  // Hands `request` over and waits for its answer; 503 when the run does not answer in time or
  // has ended.
  WriteAnswer ask(const WriteRequest& request, std::chrono::milliseconds timeout);
  // Answers every request waiting, in the order they came, through `answer`.
  void answer(const std::function<WriteAnswer(const WriteRequest& request)>& answer);
  // The run has ended: every request, waiting or to come, is answered 503.
  void close();
  // How many requests wait for their answer.
  [[nodiscard]] std::size_t waiting() {
    const std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  struct Pending {
    WriteRequest request;
    WriteAnswer answer;
    bool answered = false;
  };
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::shared_ptr<Pending>> pending_;
  bool closed_ = false;
};

}  // namespace zq
