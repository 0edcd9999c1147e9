// The platform layer on Windows: the pause's command, run through the interpreter.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

namespace {

// Starts the command line and waits; false when it could not be started.
bool run_and_wait(const char* application, std::string command_line) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The command shares the console and the standard streams of the run.
  if (!CreateProcessA(application, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

void run_command(const char* line) {
  // The interpreter named by COMSPEC takes "/c line"; it is looked up as a
  // command line's program is (a bare name on the search path, with .exe
  // added). Without one, or when it cannot be started, cmd.exe runs it.
  const char* comspec = std::getenv("COMSPEC");
  if (comspec && *comspec) {
    if (run_and_wait(nullptr, std::string("\"") + comspec + "\" /c " + line)) return;
  }
  run_and_wait(nullptr, std::string("cmd.exe /c ") + line);
}

}  // namespace platform
