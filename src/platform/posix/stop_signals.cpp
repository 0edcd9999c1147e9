// The platform layer on POSIX systems: the stop signals and the end of the process.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace posix {

noted_name snapshot_side, checkpoint_side, held_lock;

void note_name(noted_name& slot, const std::string& name) {
  slot.set.store(false);
  if (name.empty() || name.size() >= sizeof slot.path) return;
  std::memcpy(slot.path, name.c_str(), name.size() + 1);
  slot.set.store(true);
}

// The name is no longer one to remove (it took its target's place, or is gone).
void forget_name(const std::string& name) {
  for (noted_name* slot : {&snapshot_side, &checkpoint_side, &held_lock})
    if (slot->set.load() && std::strcmp(slot->path, name.c_str()) == 0) slot->set.store(false);
}

}  // namespace posix

namespace {

// Safe in a signal handler.
void remove_noted_names() {
  for (noted_name* slot : {&snapshot_side, &checkpoint_side, &held_lock})
    if (slot->set.load()) unlink(slot->path);
}

// While deferred, the first stop signal is only noted here.
std::atomic<bool> deferring{false};

std::atomic<int> noted_signal{0};

// Set once a stop signal ends the process: a thread that meets a side file
// removed for that end waits for it instead of reporting the loss.
std::atomic<bool> ending{false};

// A thread is between noting a name and making its file.
std::atomic<bool> making{false};

// The default end of the signal, as without the handler, with the names
// removed first. Safe in a signal handler.
[[noreturn]] void end_by(int signal_number) {
  ending.store(true);
  signal(signal_number, SIG_DFL);
  // A file being made now is removed with the rest once it exists; a bound,
  // as the handler may run on the very thread that makes it.
  for (long spins = 0; making.load() && spins < 20000000; ++spins) {
  }
  remove_noted_names();
  // Unblocked (a handler runs with its own signal blocked), so that the end
  // comes within raise and no other thread goes on for long.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

// Posted by the handler when it notes a signal: the watch wakes.
sem_t signal_noted;

void on_stop_signal(int signal_number) {
  int none = 0;
  if (deferring.load() && noted_signal.compare_exchange_strong(none, signal_number)) {
    sem_post(&signal_noted);
    return;
  }
  end_by(signal_number);
}

// Writes of files and streams that got somewhere, counted.
std::atomic<std::uint64_t> writes_done{0};

// Set once the program takes the noted signal to end itself.
std::atomic<bool> taken{false};

// The line the watch writes, in two buffers: one is read while the other changes.
struct stop_line_buffer {
  char text[512];
  std::size_t size = 0;
};
stop_line_buffer stop_lines[2];
std::atomic<int> current_line{-1};

// A run held up for this long after a noted signal, no write getting
// anywhere, is one that would never come to its stop. A checkpoint being
// written is given longer: its sync to the disk is one long step, and it is
// what the run most wants to keep.
constexpr auto held_up = std::chrono::milliseconds(1000);
constexpr auto held_up_in_checkpoint = std::chrono::seconds(10);

// The processor time the whole process has used, in nanoseconds.
std::int64_t process_time() {
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether a thread of the process other than the calling one is running or
// waiting for a processor: a run that a loaded machine slows is not held up.
bool another_thread_runnable() {
  const long self = static_cast<long>(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool runnable = false;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || std::atol(entry->d_name) == self) continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) continue;
    text[got] = '\0';
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const char* close_paren = std::strrchr(text, ')');
    if (close_paren != nullptr && close_paren[1] == ' ' && close_paren[2] == 'R') {
      runnable = true;
      break;
    }
  }
  closedir(tasks);
  return runnable;
}

// Waits for a noted signal; then, until the program takes it, ends the
// process once it has been held up for `held_up`: no write got anywhere,
// no thread used the processor to speak of, and none waits for one.
void watch_noted_signal() {
  while (sem_wait(&signal_noted) != 0 && errno == EINTR) {
  }
  using clock_type = std::chrono::steady_clock;
  // Per look, what the watch itself and idle threads of the runtime take stays below this.
  constexpr std::int64_t busy_nanoseconds = 2000000;
  std::uint64_t seen = writes_done.load();
  std::int64_t used = process_time();
  clock_type::time_point since = clock_type::now();
  while (!taken.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t now_done = writes_done.load();
    const std::int64_t now_used = process_time();
    const bool busy = now_used - used >= busy_nanoseconds;
    used = now_used;
    if (now_done != seen || busy || another_thread_runnable()) {
      seen = now_done;
      since = clock_type::now();
      continue;
    }
    const auto limit = checkpoint_side.set.load() ? held_up_in_checkpoint : held_up;
    if (taken.load() || clock_type::now() - since < limit) continue;
    const int line = current_line.load();
    if (line >= 0 && stop_lines[line].size > 0 &&
        write(std_err, stop_lines[line].text, stop_lines[line].size) < 0) {
    }
    end_by(noted_signal.load());
  }
}

void* watch_thread(void*) {
  watch_noted_signal();
  return nullptr;
}

// Starts the watch once, the first time the signals are deferred, on a
// small stack (it sleeps nearly always, and must not take from the room an
// address-space limit leaves the run); where the system gives no thread, a
// held-up run waits for a second signal.
void start_watch() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (sem_init(&signal_noted, 0, 0) != 0) return;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The stop signals reach the run's own threads, not the watch.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal_number);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    pthread_t thread;
    pthread_create(&thread, &attributes, watch_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
  });
}

// Side files that could not be removed, named at the end of the process.
struct left_name {
  char text[4200];
  std::size_t size = 0;
};
constexpr int left_slots = 4;
left_name left_behind[left_slots];
std::atomic<int> left_count{0};

}  // namespace

namespace posix {

// A side file found gone while a stop signal ends the process was removed
// for that end: the calling thread waits for it to come.
void wait_if_ending() {
  while (ending.load()) pause();
}

void begin_making_noted_file() {
  making.store(true);
  if (ending.load()) {
    making.store(false);
    wait_if_ending();
  }
}

void end_making_noted_file() { making.store(false); }

// An interrupt, a termination or a hang-up removes the noted names before
// the process ends; a signal that was ignored at the start stays ignored.
void install_stop_handlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction now {};
      if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_stop_signal;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

void note_side_file(const std::string& side) {
  install_stop_handlers();
  note_name(snapshot_side, side);
}

void note_write() { writes_done.fetch_add(1, std::memory_order_relaxed); }

void note_left_behind(const std::string& name, int error) {
  const int slot = left_count.fetch_add(1);
  if (slot < 0 || slot >= left_slots) return;
  const std::string line = "cavity: could not remove the side file " + name + " (" +
                           std::strerror(error) + "): it is of no use, and may be removed\r\n";
  left_name& at = left_behind[slot];
  at.size = std::min(line.size(), sizeof at.text);
  std::memcpy(at.text, line.data(), at.size);
}

}  // namespace posix

void defer_stop_signals(bool deferred) {
  install_stop_handlers();
  if (deferred) start_watch();
  deferring.store(deferred);
}

int stop_signal() { return noted_signal.load(); }

int take_stop_signal() {
  const int noted = noted_signal.load();
  if (noted != 0) taken.store(true);
  return noted;
}

void set_stop_line(const std::string& line) {
  const int next = current_line.load() == 0 ? 1 : 0;
  stop_line_buffer& at = stop_lines[next];
  at.size = 0;
  if (!line.empty()) {
    const std::size_t size = std::min(line.size(), sizeof at.text - 2);
    std::memcpy(at.text, line.data(), size);
    std::memcpy(at.text + size, "\r\n", 2);
    at.size = size + 2;
  }
  current_line.store(next);
}

void end_by_stop_signal() { end_by(noted_signal.load() != 0 ? noted_signal.load() : SIGTERM); }

void exit_process(int status) {
  if (held_lock.set.load()) unlink(held_lock.path);
  const int left = std::min(left_count.load(), left_slots);
  for (int i = 0; i < left; ++i)
    if (write(std_err, left_behind[i].text, left_behind[i].size) < 0) {
    }
  _exit(status);
}

}  // namespace platform
