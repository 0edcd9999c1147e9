// The platform layer on POSIX systems: floating-point traps.
#include <atomic>
#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <setjmp.h>
#include <unistd.h>

#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace {

constexpr int trapped_flags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

std::atomic<bool> trap_taken{false};

bool traps_missing = false;

// The start-up test of whether a trap is delivered.
volatile std::sig_atomic_t probing = 0;

sigjmp_buf probe_return;

void on_fp_trap(int, siginfo_t* info, void*) {
  if (probing) siglongjmp(probe_return, 1);
  // Only the first trap reports; a second thread trapping meanwhile waits
  // for the process to end, unless the first may be waiting for its work.
  if (trap_taken.exchange(true) && !has_fault_precedence()) {
    for (;;) pause();
  }
  fp_fault kind = fp_fault::invalid;
  switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV: kind = fp_fault::divide_by_zero; break;
    case FPE_FLTOVF: kind = fp_fault::overflow; break;
    default: kind = fp_fault::invalid; break;
  }
  report_fault(kind);
}

// One division by zero with the traps enabled: whether it reached the handler.
bool probe_traps() {
  volatile double one = 1.0;
  volatile double zero = 0.0;
  probing = 1;
  if (sigsetjmp(probe_return, 1) == 0) {
    volatile double quotient = one / zero;
    (void)quotient;
    probing = 0;
    return false;
  }
  probing = 0;
  return true;
}

// Enabling may not take: the bits may not stick (glibc then says -1), or
// stick and still not trap (some emulators): only a delivered trap counts.
bool traps_take() {
  if (feenableexcept(trapped_flags) == -1) return false;
  if ((fegetexcept() & trapped_flags) != trapped_flags) return false;
  return probe_traps();
}

bool traps_forced_off() {
  const char* text = std::getenv("CAVITY_NO_FP_TRAPS");
  return text != nullptr && std::strcmp(text, "1") == 0;
}

}  // namespace

void enable_fp_traps() {
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  // Worker threads call this too; the handler is process-wide, installed
  // once, and the test of the traps is made once, on the first caller.
  static std::once_flag decided;
  std::call_once(decided, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fp_trap;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
    traps_missing = traps_forced_off() || !traps_take();
  });
  // A delivered probe leaves the handler's state behind: set it anew.
  std::feclearexcept(FE_ALL_EXCEPT);
  if (traps_missing)
    fedisableexcept(trapped_flags);
  else
    feenableexcept(trapped_flags);
}

bool fp_traps_missing() { return traps_missing; }

}  // namespace platform
