// The platform layer on Windows: the standard streams, and what the system's refusals mean.
#include <windows.h>

#include <cstddef>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

namespace {

HANDLE std_handle(int stream) {
  switch (stream) {
    case std_in: return GetStdHandle(STD_INPUT_HANDLE);
    case std_out: return GetStdHandle(STD_OUTPUT_HANDLE);
    case std_err: return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace windows {

bool usable(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace windows

namespace {

bool console_handle(HANDLE h) {
  DWORD mode;
  return usable(h) && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

namespace windows {

// The end of a pipe or of a file reads as the end of input, not as an error.
long read_handle(HANDLE h, char* buffer, std::size_t size) {
  if (!usable(h)) return -1;
  if (size > 0x40000000) size = 0x40000000;
  DWORD got = 0;
  if (!ReadFile(h, buffer, static_cast<DWORD>(size), &got, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -1;
  }
  return static_cast<long>(got);
}

// Writes all bytes; the system's error code when it refuses.
DWORD write_handle(HANDLE h, const char* data, std::size_t size, std::size_t piece) {
  if (!usable(h)) return ERROR_INVALID_HANDLE;
  while (size > 0) {
    DWORD want = static_cast<DWORD>(size < piece ? size : piece);
    DWORD put = 0;
    if (!WriteFile(h, data, want, &put, nullptr)) return GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    data += put;
    size -= put;
  }
  return ERROR_SUCCESS;
}

}  // namespace windows

// Windows never hands a file opened later the place of a missing standard
// handle: GetStdHandle keeps returning null for it.
void guard_standard_streams() {}

bool is_console(int stream) { return console_handle(std_handle(stream)); }

long read_stream(int stream, char* buffer, std::size_t size) {
  HANDLE h = std_handle(stream);
  long got = read_handle(h, buffer, size);
  // A typed line arrives with CR LF, a terminal line elsewhere with LF
  // alone: one form for the reader, so that both consoles read alike.
  if (got >= 2 && buffer[got - 2] == '\r' && buffer[got - 1] == '\n' && console_handle(h)) {
    buffer[got - 2] = '\n';
    --got;
  }
  return got;
}

namespace windows {

io_status status_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return io_status::not_found;
    case ERROR_TOO_MANY_OPEN_FILES: return io_status::too_many_open;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return io_status::disk_full;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return io_status::access_denied;
    case ERROR_CANT_RESOLVE_FILENAME: return io_status::link_loop;  // a loop of links
    default: return io_status::access_denied;
  }
}

HANDLE handle_of(const file& f) { return reinterpret_cast<HANDLE>(f.handle); }

}  // namespace windows

io_status write_stream(int stream, const char* data, std::size_t size) {
  HANDLE h = std_handle(stream);
  // Older consoles refuse single writes much beyond 32 KB.
  std::size_t piece = console_handle(h) ? 16384 : 0x40000000;
  const DWORD error = write_handle(h, data, size, piece);
  return error == ERROR_SUCCESS ? io_status::ok : status_of(error);
}

}  // namespace platform
