// The platform layer on Windows: a new content written beside its file and moved into its place.
#include <windows.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

namespace {

// Side files left by killed runs: a live run holds its own open without
// sharing its deletion, so only those of runs that ended can be deleted.
void remove_stale_side_files(const std::string& target) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((target + ".partial*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::string folder = folder_of(target);
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

std::string random_tag() {
  static unsigned long long state = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  state = state * 6364136223846793005ull + static_cast<unsigned long long>(now.QuadPart) +
          GetCurrentProcessId();
  static const char digits[] = "0123456789abcdef";
  std::string tag(16, '0');
  unsigned long long bits = state;
  for (char& c : tag) {
    c = digits[bits & 15];
    bits >>= 4;
  }
  return tag;
}

// Whether the named file is one plain file on a disk that a new content may
// replace whole: a device, a pipe, a folder, a read-only file, a link or a
// file with more names is written in place.
bool replaceable(const char* name, bool& existed) {
  const DWORD attributes = GetFileAttributesA(name);
  existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (!existed) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                     FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return false;
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                     info.nNumberOfLinks == 1;
  CloseHandle(h);
  return plain;
}

// The side file's content copied into the file itself: for a file that
// another program holds open so that it cannot be replaced.
DWORD copy_into(const std::string& from, const std::string& to) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, share | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return GetLastError();
  HANDLE out = CreateFileA(to.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(in);
    return error;
  }
  DWORD error = SetEndOfFile(out) ? ERROR_SUCCESS : GetLastError();
  static char buffer[1 << 16];
  while (error == ERROR_SUCCESS) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    error = write_handle(out, buffer, got, 0x40000000);
  }
  if (!CloseHandle(out) && error == ERROR_SUCCESS) error = GetLastError();
  CloseHandle(in);
  return error;
}

// What a move that found no name met: the folder of the target gone, or
// else the side file, removed by another program.
io_status vanished(DWORD error, const std::string& target) {
  const std::string folder = folder_of(target);
  if (error == ERROR_PATH_NOT_FOUND ||
      (!folder.empty() && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES))
    return io_status::folder_gone;
  return io_status::side_gone;
}

bool no_name(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

// A new content is written to a side file of this run's own beside the
// file and moved onto it when complete, so that a reader never finds part
// of one. Where that cannot be (a file that is not one plain file, no room
// for a second copy, a folder where nothing can be created), and at the
// replacement where another program holds the file open without sharing
// its deletion, the file is written in place as before.
io_status open_for_rewrite(const char* name, std::uint64_t size, file& out) {
  out = file{};
  bool existed = false;
  if (!replaceable(name, existed)) return open_or_create(name, out);
  const std::string target = name;
  ULARGE_INTEGER room;
  const std::string folder = folder_of(target);
  if (GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &room, nullptr, nullptr) &&
      room.QuadPart < size)
    return open_or_create(name, out);
  remove_stale_side_files(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string side = target + ".partial." + std::to_string(GetCurrentProcessId()) + "." +
                             random_tag();
    // Not shared for writing or deletion: no other run can touch it.
    HANDLE h = CreateFileA(side.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    out.handle = reinterpret_cast<std::intptr_t>(h);
    out.regular = true;
    out.writable = true;
    out.side = side;
    out.target = target;
    out.target_existed = existed;
    out.reserved = size;
    return io_status::ok;
  }
  return open_or_create(name, out);
}

io_status replace_file(file& f, bool written) {
  if (f.side.empty() || (!written && f.target_existed)) {
    close_file(f);
    return io_status::ok;
  }
  DWORD error = CloseHandle(handle_of(f)) ? ERROR_SUCCESS : GetLastError();
  f.handle = -1;
  if (error == ERROR_SUCCESS &&
      !MoveFileExA(f.side.c_str(), f.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = GetLastError();
    // Another program holds the file open: the new content goes in place.
    if (f.target_existed && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                             error == ERROR_LOCK_VIOLATION))
      error = copy_into(f.side, f.target);
  } else if (error == ERROR_SUCCESS) {
    f.side.clear();  // it is the file now
  }
  const std::string target = f.target;
  close_file(f);  // deletes a side file that did not take the file's place
  if (no_name(error)) return vanished(error, target);
  return error == ERROR_SUCCESS ? io_status::ok : status_of(error);
}

io_status create_file(const char* side, file& out) {
  out = file{};
  HANDLE h = CreateFileA(side, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return status_of(GetLastError());
  out.handle = reinterpret_cast<std::intptr_t>(h);
  out.regular = true;
  out.writable = true;
  out.side = side;
  return io_status::ok;
}

io_status commit_file(file& f, const char* target) {
  HANDLE h = handle_of(f);
  DWORD error = FlushFileBuffers(h) ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  f.handle = -1;
  if (error == ERROR_SUCCESS &&
      !MoveFileExA(f.side.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = GetLastError();
  if (error != ERROR_SUCCESS) DeleteFileA(f.side.c_str());
  f = file{};
  if (no_name(error)) return vanished(error, target);
  return error == ERROR_SUCCESS ? io_status::ok : status_of(error);
}

}  // namespace platform
