// The platform layer on Windows: lock files, held by one process at a time.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

// The lock is the file itself, open without sharing writes and deleted
// when its handle closes (at the end of the process, however it ends); the
// holder's process number inside, for the next process to name.
io_status hold_lock(const char* name, file& out, long& holder) {
  out = file{};
  holder = 0;
  if (folder_named(name)) return io_status::not_regular;
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return status_of(error);
    HANDLE held = CreateFileA(name, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held != INVALID_HANDLE_VALUE) {
      char text[32] = {};
      DWORD got = 0;
      if (ReadFile(held, text, sizeof text - 1, &got, nullptr)) holder = std::atol(text);
      CloseHandle(held);
    }
    return io_status::in_use;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return io_status::not_regular;
  }
  const std::string text = std::to_string(GetCurrentProcessId()) + "\n";
  SetEndOfFile(h);
  write_handle(h, text.data(), text.size(), 0x40000000);
  FlushFileBuffers(h);
  out.handle = reinterpret_cast<std::intptr_t>(h);
  out.regular = true;
  out.writable = true;
  out.target = name;
  return io_status::ok;
}

void release_lock(file& f) {
  if (f.handle == -1) return;
  CloseHandle(handle_of(f));  // deleted as it closes
  f = file{};
}

}  // namespace platform
