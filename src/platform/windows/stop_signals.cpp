// The platform layer on Windows: the console's stop events and the end of the process.
#include <windows.h>

#include <atomic>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

namespace {

// While deferred, the first console event is only noted here (its number + 1).
std::atomic<bool> deferring{false};

std::atomic<int> noted_event{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  int none = 0;
  if (!deferring.load() || !noted_event.compare_exchange_strong(none, static_cast<int>(event) + 1))
    return FALSE;  // the default end
  // The console's closing ends the process as soon as the handler returns:
  // it waits here for the run to end itself (the system allows seconds).
  if (event == CTRL_CLOSE_EVENT)
    for (;;) Sleep(1000);
  return TRUE;
}

}  // namespace

void defer_stop_signals(bool deferred) {
  static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  (void)installed;
  deferring.store(deferred);
}

int stop_signal() { return noted_event.load(); }

int take_stop_signal() { return noted_event.load(); }

// The console's events come on a thread of their own, which returns at once
// while deferred: the run is never held past a second event, which ends it.
void set_stop_line(const std::string&) {}

void end_by_stop_signal() {
  // As the default handler ends a process on Ctrl-C.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void exit_process(int status) {
  // At once, like _exit elsewhere: ExitProcess would first run the DLLs'
  // detach code while worker threads of the kernel may still be starting,
  // and a thread that runs on into freed runtime data crashes the exit.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
