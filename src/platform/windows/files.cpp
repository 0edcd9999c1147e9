// The platform layer on Windows: files opened by name, read, written and read back.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

// Windows has no sticky folders of every user: a name leads where it says.
io_status resolve_name(const char* name, std::string& target) {
  target = name;
  return io_status::ok;
}

// No folder here is shared the way a sticky one is: nothing to refuse.
io_status look_at_name(const char*, bool) { return io_status::ok; }

io_status open_or_create(const char* name, file& out) {
  out = file{};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  bool writable = true;
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // An existing file that may not be written can still be read.
    h = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE) SetLastError(ERROR_ACCESS_DENIED);
    writable = false;
  }
  if (h == INVALID_HANDLE_VALUE) return status_of(GetLastError());
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(h);
      return io_status::access_denied;
    }
  }
  out.handle = reinterpret_cast<std::intptr_t>(h);
  // Devices (NUL, CON, COM1) and pipes are written to but never cut.
  out.regular = type == FILE_TYPE_DISK;
  out.writable = writable;
  return io_status::ok;
}

long read_file(const file& f, char* buffer, std::size_t size) {
  return read_handle(handle_of(f), buffer, size);
}

io_status write_file(const file& f, const char* data, std::size_t size) {
  if (!f.writable) return io_status::access_denied;
  DWORD error = write_handle(handle_of(f), data, size, 0x40000000);
  return error == ERROR_SUCCESS ? io_status::ok : status_of(error);
}

io_status cut_file(const file& f) {
  if (!f.writable) return io_status::access_denied;
  if (!f.regular) return io_status::ok;
  HANDLE h = handle_of(f);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
    return status_of(GetLastError());
  return io_status::ok;
}

void close_file(file& f) {
  if (f.handle != -1) CloseHandle(handle_of(f));
  // A side file that did not take the file's place goes with it.
  if (!f.side.empty()) DeleteFileA(f.side.c_str());
  f = file{};
}

namespace windows {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether the name is a folder.
bool folder_named(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace windows

namespace {

// errno as the C library would set it for the system's refusal.
int errno_of(DWORD error) {
  switch (status_of(error)) {
    case io_status::not_found: return ENOENT;
    case io_status::too_many_open: return EMFILE;
    case io_status::disk_full: return ENOSPC;
    default: return EACCES;
  }
}

}  // namespace

io_status open_existing(const char* name, file& out) {
  out = file{};
  if (folder_named(name)) return io_status::not_regular;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return status_of(GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return io_status::not_regular;
  }
  out.handle = reinterpret_cast<std::intptr_t>(h);
  out.regular = true;
  return io_status::ok;
}

std::FILE* create_stream(const char* name, io_status& status) {
  status = io_status::ok;
  if (folder_named(name)) {
    status = io_status::not_regular;
    return nullptr;
  }
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    status = status_of(error);
    errno = errno_of(error);
    return nullptr;
  }
  // Devices (NUL, CON) and pipes are never written.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    status = io_status::not_regular;
    return nullptr;
  }
  if (!SetEndOfFile(h)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    status = status_of(error);
    errno = errno_of(error);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
  std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (stream == nullptr) {
    if (fd >= 0)
      _close(fd);
    else
      CloseHandle(h);
    status = io_status::failed;
  }
  return stream;
}

std::uint64_t file_size(const file& f) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(f), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

void remove_file(const char* name) { DeleteFileA(name); }

}  // namespace platform
