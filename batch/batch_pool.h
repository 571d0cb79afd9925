// A pool of worker processes that runs numbered jobs. The work of a job is
// done by code that answers one request at a time within a process (the
// stand-in Movara and the plug-ins it loads), so jobs run in parallel only in
// separate processes: each worker is started once (forked from the calling
// process after it has planned every job, so it knows them by number) and
// takes job numbers from a pipe until there are none left; what it has loaded
// stays loaded from one job to the next. Each job answers one line of text,
// sent back on a pipe of the worker's own.
//
// SIGINT, SIGTERM and SIGHUP sent to the calling process while jobs run are
// passed on to every worker, which end by their own handlers (removing their
// scratch), and stop the run: no job is handed out after it, the results
// that come before the workers end are taken, a job whose worker ends
// without answering is left without a result (neither taken nor lost), and
// the run returns to the caller, which says what was done and ends as it
// sees fit (with 128 plus the signal's number, as an interrupted program
// does). Before and after the run, the caller's own handlers are in force.
//
// Where processes cannot be forked (Windows) the jobs run one after another
// in the calling process.
#ifndef BATCH_BATCH_POOL_H
#define BATCH_BATCH_POOL_H

#include <cstddef>
#include <functional>
#include <string>

struct BATCH_POOL_TYPE {
  std::size_t job_count = 0;
  unsigned worker_count = 1;
  // In a worker, once, before its first job (installs its own signal
  // handlers, loads what it keeps loaded).
  std::function<void()> worker_start;
  // In a worker: runs job `index` and answers its result as one line of
  // text (no line break).
  std::function<std::string(std::size_t index)> job_run_f;
  // In the calling process, as each job is handed to a worker.
  std::function<void(std::size_t index)> job_started;
  // In the calling process, with each job's result; false stops handing out
  // jobs (the jobs under way still finish).
  std::function<bool(std::size_t index, const std::string& result)> result_take_f;
  // In the calling process, for a job whose worker ended without answering
  // (`cause` says how); answers the job's result line.
  std::function<std::string(std::size_t index, const std::string& cause)> result_lost_f;
  // In the calling process, about five times a second while jobs run.
  std::function<void()> tick;
  // In the calling process, once, when a signal stops the run (its number).
  std::function<void(int signal_number)> interrupted;
};

// Runs the jobs from 0 to job_count - 1, each once, unless result_take_f
// or a signal stops the run. Answers the number of jobs whose results were
// taken.
std::size_t batch_pool_run_f(const BATCH_POOL_TYPE& pool);

// True where jobs run in worker processes; false where they run one after
// another in the calling process.
bool batch_pool_parallel_f();

#endif  // BATCH_BATCH_POOL_H
