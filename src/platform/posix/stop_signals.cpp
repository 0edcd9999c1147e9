// The platform layer on POSIX systems: the stop signals and the end of the process.
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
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

// The default end of the signal, as without the handler, with the names
// removed first. Safe in a signal handler.
[[noreturn]] void end_by(int signal_number) {
  ending.store(true);
  signal(signal_number, SIG_DFL);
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

void on_stop_signal(int signal_number) {
  int none = 0;
  if (deferring.load() && noted_signal.compare_exchange_strong(none, signal_number)) return;
  end_by(signal_number);
}

}  // namespace

namespace posix {

// A side file found gone while a stop signal ends the process was removed
// for that end: the calling thread waits for it to come.
void wait_if_ending() {
  while (ending.load()) pause();
}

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

}  // namespace posix

void defer_stop_signals(bool deferred) {
  install_stop_handlers();
  deferring.store(deferred);
}

int stop_signal() { return noted_signal.load(); }

void end_by_stop_signal() { end_by(noted_signal.load() != 0 ? noted_signal.load() : SIGTERM); }

void exit_process(int status) {
  if (held_lock.set.load()) unlink(held_lock.path);
  _exit(status);
}

}  // namespace platform
