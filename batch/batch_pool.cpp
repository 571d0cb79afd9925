#include "batch_pool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::size_t batch_pool_sequential_run_f(const BATCH_POOL_TYPE& pool) {
  if (pool.worker_start) pool.worker_start();
  std::size_t run = 0;
  for (std::size_t index = 0; index < pool.job_count; ++index) {
    if (pool.job_started) pool.job_started(index);
    const std::string result = pool.job_run_f(index);
    ++run;
    if (!pool.result_take_f(index, result)) break;
  }
  return run;
}

}  // namespace

#if defined(_WIN32)

bool batch_pool_parallel_f() { return false; }

std::size_t batch_pool_run_f(const BATCH_POOL_TYPE& pool) { return batch_pool_sequential_run_f(pool); }

#else

namespace {

constexpr int BATCH_POOL_WORKER_CAPACITY = 256;

// The workers' process ids, for the signal handler of the calling process.
volatile pid_t batch_pool_pids[BATCH_POOL_WORKER_CAPACITY];
volatile std::sig_atomic_t batch_pool_pid_count = 0;
// The first signal that came while the jobs ran; 0 for none.
volatile std::sig_atomic_t batch_pool_signal_number = 0;

// Passes the signal on to every worker and marks the run stopped; the loop
// of the calling process sees the mark (its wait is cut short by the
// signal, or ends within its timeout) and winds the run down.
void batch_pool_signal_handle(int signal_number) {
  // The loop it returns to may be reading errno after a failed call.
  const int saved_errno = errno;
  if (batch_pool_signal_number == 0) batch_pool_signal_number = signal_number;
  const int count = static_cast<int>(batch_pool_pid_count);
  for (int index = 0; index < count; ++index) {
    if (batch_pool_pids[index] > 0) kill(batch_pool_pids[index], signal_number);
  }
  errno = saved_errno;
}

struct BATCH_WORKER_TYPE {
  pid_t pid = -1;
  int job_fd = -1;     // the calling process writes job numbers here
  int result_fd = -1;  // and reads result lines here
  std::string buffer;  // a result line read in part
  bool busy = false;
  std::size_t job = 0;
};

bool batch_fd_write_f(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// A worker's life: job numbers in, result lines out, until the job pipe
// closes. Never returns.
[[noreturn]] void batch_worker_loop(const BATCH_POOL_TYPE& pool, int job_fd, int result_fd) {
  if (pool.worker_start) pool.worker_start();
  // Forked while the calling process held its signals: the worker's own
  // handlers are in place now, so they may come.
  sigset_t held;
  sigemptyset(&held);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, number);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
  std::string pending;
  char buffer[256];
  for (;;) {
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      const std::size_t index = static_cast<std::size_t>(std::stoull(pending.substr(0, end)));
      pending.erase(0, end + 1);
      std::string result = pool.job_run_f(index);
      for (char& character : result) {
        if (character == '\n') character = ' ';
      }
      std::fflush(stdout);
      std::fflush(stderr);
      if (!batch_fd_write_f(result_fd, result + "\n")) _exit(1);
      continue;
    }
    const ssize_t count = read(job_fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

bool batch_worker_start_f(const BATCH_POOL_TYPE& pool, std::vector<BATCH_WORKER_TYPE>* workers,
                          BATCH_WORKER_TYPE* worker) {
  int jobs[2];
  int results[2];
  if (pipe(jobs) != 0) return false;
  if (pipe(results) != 0) {
    close(jobs[0]);
    close(jobs[1]);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    for (const int fd : {jobs[0], jobs[1], results[0], results[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // The worker holds only its own two ends: a sibling's pipes left open
    // here would keep that sibling from ever seeing the end of its jobs.
    batch_pool_pid_count = 0;
    for (const BATCH_WORKER_TYPE& other : *workers) {
      if (other.job_fd >= 0) close(other.job_fd);
      if (other.result_fd >= 0) close(other.result_fd);
    }
    close(jobs[1]);
    close(results[0]);
    batch_worker_loop(pool, jobs[0], results[1]);
  }
  close(jobs[0]);
  close(results[1]);
  worker->pid = pid;
  worker->job_fd = jobs[1];
  worker->result_fd = results[0];
  return true;
}

void batch_pids_publish(const std::vector<BATCH_WORKER_TYPE>& workers) {
  int count = 0;
  for (const BATCH_WORKER_TYPE& worker : workers) {
    if (count < BATCH_POOL_WORKER_CAPACITY) batch_pool_pids[count++] = worker.pid;
  }
  batch_pool_pid_count = count;
}

std::string batch_exit_cause_get_f(int status) {
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    const char* name = strsignal(number);
    return "the worker process was ended by signal " + std::to_string(number) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string());
  }
  if (WIFEXITED(status)) return "the worker process exited with status " + std::to_string(WEXITSTATUS(status));
  return "the worker process ended";
}

}  // namespace

bool batch_pool_parallel_f() { return true; }

std::size_t batch_pool_run_f(const BATCH_POOL_TYPE& pool) {
  if (pool.job_count == 0) return 0;
  unsigned wanted = pool.worker_count == 0 ? 1 : pool.worker_count;
  if (wanted > BATCH_POOL_WORKER_CAPACITY) wanted = BATCH_POOL_WORKER_CAPACITY;
  if (wanted > pool.job_count) wanted = static_cast<unsigned>(pool.job_count);

  // Signals wait while workers are started and published, so that the
  // handler always knows every worker.
  sigset_t held;
  sigset_t previous;
  sigemptyset(&held);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, number);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = batch_pool_signal_handle;
  action.sa_mask = held;
  // The handler returns: the calling process's own writes (the progress
  // line) go on after it; poll is never restarted, so the loop below still
  // sees the signal at once.
  action.sa_flags = SA_RESTART;
  struct sigaction saved[3];
  const int numbers[3] = {SIGINT, SIGTERM, SIGHUP};
  // A worker that dies must not end the calling process with SIGPIPE.
  struct sigaction pipe_saved;
  struct sigaction pipe_ignore;
  std::memset(&pipe_ignore, 0, sizeof(pipe_ignore));
  pipe_ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &pipe_ignore, &pipe_saved);

  std::vector<BATCH_WORKER_TYPE> workers;
  const auto workers_start = [&](unsigned count) {
    sigprocmask(SIG_BLOCK, &held, &previous);
    for (unsigned index = 0; index < count; ++index) {
      BATCH_WORKER_TYPE worker;
      if (!batch_worker_start_f(pool, &workers, &worker)) break;
      workers.push_back(worker);
    }
    batch_pids_publish(workers);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  };
  sigprocmask(SIG_BLOCK, &held, &previous);
  batch_pool_signal_number = 0;
  for (int index = 0; index < 3; ++index) sigaction(numbers[index], &action, &saved[index]);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  workers_start(wanted);
  if (workers.empty()) {
    for (int index = 0; index < 3; ++index) sigaction(numbers[index], &saved[index], nullptr);
    sigaction(SIGPIPE, &pipe_saved, nullptr);
    return batch_pool_sequential_run_f(pool);
  }

  std::size_t next = 0;
  std::size_t run = 0;
  bool stopped = false;
  int signal_number = 0;
  // Once a signal has come: no more jobs, and the caller is told once.
  const auto signal_check = [&]() {
    if (signal_number != 0 || batch_pool_signal_number == 0) return;
    signal_number = static_cast<int>(batch_pool_signal_number);
    stopped = true;
    if (pool.interrupted) pool.interrupted(signal_number);
  };
  const auto job_give = [&](BATCH_WORKER_TYPE* worker) {
    signal_check();
    if (stopped || next >= pool.job_count || worker->pid < 0) return;
    worker->busy = true;
    worker->job = next++;
    if (pool.job_started) pool.job_started(worker->job);
    if (!batch_fd_write_f(worker->job_fd, std::to_string(worker->job) + "\n")) {
      // The worker is gone: its end is seen on the result pipe below.
    }
  };
  for (BATCH_WORKER_TYPE& worker : workers) job_give(&worker);

  for (;;) {
    signal_check();
    std::vector<pollfd> waits;
    std::vector<std::size_t> owners;
    bool busy = false;
    for (std::size_t index = 0; index < workers.size(); ++index) {
      if (workers[index].result_fd < 0) continue;
      busy = busy || workers[index].busy;
      pollfd wait;
      wait.fd = workers[index].result_fd;
      wait.events = POLLIN;
      wait.revents = 0;
      waits.push_back(wait);
      owners.push_back(index);
    }
    if (!busy) break;
    const int ready = poll(waits.data(), waits.size(), 200);
    if (pool.tick) pool.tick();
    if (ready <= 0) continue;
    for (std::size_t at = 0; at < waits.size(); ++at) {
      if (waits[at].revents == 0) continue;
      BATCH_WORKER_TYPE& worker = workers[owners[at]];
      char buffer[65536];
      const ssize_t count = read(worker.result_fd, buffer, sizeof(buffer));
      if (count < 0 && errno == EINTR) continue;
      if (count > 0) {
        worker.buffer.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        while ((end = worker.buffer.find('\n')) != std::string::npos) {
          const std::string line = worker.buffer.substr(0, end);
          worker.buffer.erase(0, end + 1);
          if (!worker.busy) continue;
          worker.busy = false;
          ++run;
          if (!pool.result_take_f(worker.job, line)) stopped = true;
          job_give(&worker);
        }
        continue;
      }
      // The worker ended: its job, if any, is lost, and a new worker takes
      // its place while jobs remain.
      close(worker.result_fd);
      close(worker.job_fd);
      worker.result_fd = -1;
      worker.job_fd = -1;
      // Forgotten by the handler before it is reaped, so that a signal never
      // goes to a process id that has passed to another process.
      const pid_t ended = worker.pid;
      worker.pid = -1;
      batch_pids_publish(workers);
      int status = 0;
      while (waitpid(ended, &status, 0) < 0 && errno == EINTR) {
      }
      signal_check();
      if (worker.busy && signal_number != 0) {
        // Ended by the signal: the job has no result.
        worker.busy = false;
      } else if (worker.busy) {
        worker.busy = false;
        ++run;
        if (!pool.result_take_f(worker.job, pool.result_lost_f(worker.job, batch_exit_cause_get_f(status)))) {
          stopped = true;
        }
      }
      if (!stopped && next < pool.job_count) {
        const std::size_t before = workers.size();
        workers_start(1);
        if (workers.size() > before) job_give(&workers.back());
      }
    }
    // Jobs left with no worker to run them (none could be started).
    bool any = false;
    for (const BATCH_WORKER_TYPE& worker : workers) any = any || worker.result_fd >= 0;
    if (!any) break;
  }
  for (BATCH_WORKER_TYPE& worker : workers) {
    if (worker.job_fd >= 0) close(worker.job_fd);
    worker.job_fd = -1;
  }
  // The workers left have no job and end as their job pipes close; the
  // handler forgets them before they are reaped, so that it never signals a
  // process id that has passed to another process.
  sigprocmask(SIG_BLOCK, &held, &previous);
  batch_pool_pid_count = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  for (BATCH_WORKER_TYPE& worker : workers) {
    if (worker.result_fd >= 0) close(worker.result_fd);
    if (worker.pid > 0) {
      while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    worker.pid = -1;
  }
  sigprocmask(SIG_BLOCK, &held, &previous);
  for (int index = 0; index < 3; ++index) sigaction(numbers[index], &saved[index], nullptr);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGPIPE, &pipe_saved, nullptr);
  signal_check();
  return run;
}

#endif
