/*
 * Runs a child program on three pipes and moves data through them without blocking the caller.
 * Start creates the pipes, spawns the child with its ends on descriptors 0 to 2 and keeps only the
 * parent's ends. Pump writes the pending input and reads the output into capped buffers, and Reap
 * collects the exit status. Wait and Poll combine the two and set finished_ once the child has
 * exited, and Terminate signals the child before finishing the same way.
 */
#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/process.h"

extern char** environ;

namespace ab {
namespace {

struct Pipe {
  UniqueFd read, write;
};

// A pipe whose parent end is non-blocking and close-on-exec.
Pipe MakePipe(bool parent_reads) {
  // Every end is close-on-exec, so no later child inherits another's pipes; this child still gets
  // its ends because dup2 onto 0 to 2 makes copies without that flag.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) ThrowIoError("Cannot create a pipe", errno);
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  // Only the parent's end becomes non-blocking; the child's end stays blocking, as ordinary
  // programs expect of their standard streams.
  int parent = parent_reads ? fds[0] : fds[1];
  ::fcntl(parent, F_SETFL, ::fcntl(parent, F_GETFL) | O_NONBLOCK);
  return pipe;
}

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::unique_ptr<Subprocess> Subprocess::Start(Options options) {
  if (options.argv.empty()) throw IoError("No program to start");
  std::unique_ptr<Subprocess> p(new Subprocess());
  Pipe in = MakePipe(false);
  Pipe out = MakePipe(true);
  Pipe err = MakePipe(true);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  // The original pipe descriptors, already copied to 0 to 2, are closed here along with everything
  // else above 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  SpawnAttributes attr(options.own_process_group ? POSIX_SPAWN_SETPGROUP : 0);
  std::vector<char*> argv = SpawnArguments(options.argv);
  std::vector<char*> envp = SpawnEnvironment();
  pid_t pid = -1;
  // The child inherits the mask at its start; this thread is the only one that spawns.
  mode_t old_mask = ::umask(options.umask);
  int rc = ::posix_spawnp(&pid, argv[0], &actions, attr.get(), argv.data(), envp.data());
  ::umask(old_mask);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends belong to the child now; the parent keeps only its own.
  in.read.reset(), out.write.reset(), err.write.reset();
  // Closing the child's ends just above is what lets the parent read end of file once the child
  // exits. posix_spawnp reports a program missing from PATH as ENOENT.
  if (rc == ENOENT) throw IoError("Cannot start \"" + options.argv[0] + "\": program not found");
  if (rc != 0) ThrowIoError("Cannot start", options.argv[0], rc);
  p->pid_ = pid;
  p->in_fd_ = std::move(in.write);
  p->out_fd_ = std::move(out.read);
  p->err_fd_ = std::move(err.read);
  // Moved only after the spawn, since argv points into the strings of options.argv.
  p->options_ = std::move(options);
  // With no input the write end closes at once: the child reads end of file immediately and Pump
  // never polls standard input.
  if (p->options_.input.empty()) p->in_fd_.reset();
  return p;
}

Subprocess::~Subprocess() {
  // One second of grace, not the two seconds of Terminate's default.
  if (!exited_ && pid_ > 0) Terminate(1000);
}

void Subprocess::Pump(int timeout_ms) {
  pollfd fds[3];
  int n = 0;
  // Closed ends drop out of the poll set; with all three closed there is nothing left to move.
  if (in_fd_) fds[n++] = {in_fd_.get(), POLLOUT, 0};
  if (out_fd_) fds[n++] = {out_fd_.get(), POLLIN, 0};
  if (err_fd_) fds[n++] = {err_fd_.get(), POLLIN, 0};
  if (n == 0) return;
  // A timeout, an error or an interrupted poll leaves every buffer as it was, and the next call
  // tries again.
  if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    int fd = fds[i].fd;
    if (fd == in_fd_.get()) {
      const std::string& data = options_.input;
      // A child that ended without reading must not end this process with SIGPIPE: the signal
      // is blocked for the write and a pending one consumed, leaving EPIPE.
      sigset_t pipe_set, old_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
      ssize_t w = ::write(in_fd_.get(), data.data() + input_done_, data.size() - input_done_);
      int write_errno = errno;
      if (w < 0 && write_errno == EPIPE) {
        timespec zero{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
      }
      ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
      // errno is restored because the signal-mask calls in between may have changed it before the
      // checks below.
      errno = write_errno;
      if (w > 0) input_done_ += static_cast<size_t>(w);
      // EAGAIN and EINTR keep the end open for another try. Any other error, or the last byte
      // written, closes it so that the child sees end of file.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input_done_ == data.size()) {
        in_fd_.reset();  // a child that stopped reading gets EPIPE-free end of input
      }
      continue;
    }
    bool is_out = fd == out_fd_.get();
    std::string& sink = is_out ? out_ : err_;
    size_t cap = is_out ? options_.max_output : options_.max_error;
    char buf[65536];
    // The descriptor is non-blocking, so this loop drains it until read reports EAGAIN or end of
    // file.
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        if (is_out) {
          // Standard output keeps its head: with cap 10 and 8 bytes held, a read of 5 appends 2
          // and drops 3.
          if (sink.size() < cap) sink.append(buf, std::min(static_cast<size_t>(r), cap - sink.size()));
        } else {
          sink.append(buf, static_cast<size_t>(r));
          // Standard error keeps its tail: with cap 10 and 8 bytes held, a read of 5 makes 13, and
          // the first 3 are erased.
          if (sink.size() > cap) sink.erase(0, sink.size() - cap);
        }
        continue;
      }
      // End of file or a hard error closes this end; EAGAIN and EINTR only end this pass.
      if (r == 0 || (errno != EAGAIN && errno != EINTR)) (is_out ? out_fd_ : err_fd_).reset();
      break;
    }
  }
}

void Subprocess::Reap(bool block) {
  if (exited_ || pid_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // A 0 (still running) or an error leaves the state unchanged.
  if (r != pid_) return;
  exited_ = true;
  if (WIFSIGNALED(status)) {
    signaled_ = true;
    // A child ended by SIGKILL (9) reports 137.
    exit_code_ = 128 + WTERMSIG(status);
  } else {
    exit_code_ = WEXITSTATUS(status);
  }
}

bool Subprocess::Poll() { return Wait(0); }

bool Subprocess::Wait(int timeout_ms) {
  if (finished_) return true;
  Pump(timeout_ms);
  Reap(false);
  // With every pipe closed poll has nothing to wait on, so the rest of the timeout is spent
  // reaping every 2 ms.
  if (!exited_ && timeout_ms > 0 && !in_fd_ && !out_fd_ && !err_fd_) {
    // The output ended: only the exit is left to wait for.
    int64_t until = NowMs() + timeout_ms;
    while (!exited_ && NowMs() < until) {
      ::usleep(2000);
      Reap(false);
    }
  }
  // A grandchild may keep the pipes open after the child ended; the child's end is what counts.
  if (exited_ && (out_fd_ || err_fd_)) Pump(0);
  if (exited_) {
    // Once the child has exited, the pipes close even if a grandchild still holds them, so
    // finished_ never waits on that grandchild.
    in_fd_.reset(), out_fd_.reset(), err_fd_.reset();
    finished_ = true;
  }
  return finished_;
}

void Subprocess::Terminate(int grace_ms) {
  if (exited_ || pid_ <= 0) {
    Wait(0);
    return;
  }
  // A negative pid addresses the whole process group that the child leads when own_process_group
  // is set.
  pid_t target = options_.own_process_group ? -pid_ : pid_;
  ::kill(target, SIGTERM);
  int64_t until = NowMs() + grace_ms;
  while (!exited_ && NowMs() < until) {
    Reap(false);
    if (!exited_) {
      // Pumping while waiting keeps the pipes drained, so a child blocked on a full pipe can still
      // reach its exit; the 20 ms poll doubles as the pause.
      Pump(20);
      if (!out_fd_ && !err_fd_) ::usleep(20000);
    }
  }
  if (!exited_) {
    ::kill(target, SIGKILL);
    // After SIGKILL the reap blocks until the child is gone.
    Reap(true);
  }
  // Wait(0) takes any last output, closes the pipes and sets finished_.
  Wait(0);
}

}  // namespace ab
