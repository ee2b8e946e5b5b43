#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/helmfile/document.hpp"

// Ordering releases by their needs and running them in that order.
namespace zelctl::platform::helmfile {

// For each release, the indices of the releases it needs. A need is
// "name" or "namespace/name"; a bare name means the release of that name in
// the same namespace, else the only release of that name. Unknown or
// ambiguous needs and cycles are errors.
errors::Result<std::vector<std::vector<std::size_t>>> ResolveNeeds(const std::vector<Release>& releases);

// The same graph with every edge turned round: for each release, the
// releases that need it (the order in which to remove them).
std::vector<std::vector<std::size_t>> Reverse(const std::vector<std::vector<std::size_t>>& prerequisites);

enum class TaskState { NotRun, Succeeded, Failed };

// What a task returns when a stop came before it started anything: it
// counts as not run, not as a failure.
extern const errors::Error ErrNotStarted;

struct TaskOutcome {
  TaskState state = TaskState::NotRun;
  std::optional<errors::Error> error;
};

// The logical processors this process may run on.
int UsableProcessors();

// The most tasks RunOrdered runs at once, whatever it is asked for: every
// task is a helm process.
inline constexpr int kMaxConcurrency = 64;

// The number of workers for a requested concurrency: 0 (or less) means the
// usable processors; never more than kMaxConcurrency.
int WorkerCount(int requested);

// Runs task(i) for every node once all of its prerequisites succeeded, on a
// pool of WorkerCount(concurrency) threads (the calling one among them),
// ready nodes in index order. After the first failure, or once stop is
// requested, no further task starts; the running ones finish. Returns each
// node's outcome, or an error when the pool cannot be started (then no task
// has run).
errors::Result<std::vector<TaskOutcome>> RunOrdered(const std::vector<std::vector<std::size_t>>& prerequisites,
                                                    int concurrency,
                                                    const std::function<errors::Result<void>(std::size_t)>& task,
                                                    std::stop_token stop = {});

}  // namespace zelctl::platform::helmfile
