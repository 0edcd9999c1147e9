// The platform layer on Windows (32-bit console program).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {

HANDLE std_handle(int stream) {
  switch (stream) {
    case std_in: return GetStdHandle(STD_INPUT_HANDLE);
    case std_out: return GetStdHandle(STD_OUTPUT_HANDLE);
    case std_err: return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

bool usable(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

bool console_handle(HANDLE h) {
  DWORD mode;
  return usable(h) && GetConsoleMode(h, &mode) != 0;
}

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

}  // namespace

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

namespace {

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

}  // namespace

io_status write_stream(int stream, const char* data, std::size_t size) {
  HANDLE h = std_handle(stream);
  // Older consoles refuse single writes much beyond 32 KB.
  std::size_t piece = console_handle(h) ? 16384 : 0x40000000;
  const DWORD error = write_handle(h, data, size, piece);
  return error == ERROR_SUCCESS ? io_status::ok : status_of(error);
}

// Windows has no sticky folders of every user: a name leads where it says.
io_status resolve_name(const char* name, std::string& target) {
  target = name;
  return io_status::ok;
}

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

namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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

}  // namespace

namespace {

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

// Whether the name is a folder, or an open handle anything but a file on a disk.
bool folder_named(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

void end_by_stop_signal() {
  // As the default handler ends a process on Ctrl-C.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

std::uint64_t file_size(const file& f) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(f), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

void remove_file(const char* name) { DeleteFileA(name); }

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

namespace {

constexpr unsigned mxcsr_flags = 0x003f;        // IE DE ZE OE UE PE
constexpr unsigned mxcsr_masks = 0x1f80;        // the six exception masks
constexpr unsigned mxcsr_unmasked = 0x0680;     // IM ZM OM: invalid, divide by zero, overflow
constexpr unsigned mxcsr_control = 0xe040;      // FZ, rounding, DAZ
constexpr unsigned mxcsr_invalid = 0x0001;
constexpr unsigned mxcsr_divide = 0x0004;
constexpr unsigned mxcsr_overflow = 0x0008;
constexpr DWORD status_float_multiple_traps = 0xC00002B5;
constexpr DWORD status_float_multiple_faults = 0xC00002B4;

// x87: all six exceptions masked but invalid, divide by zero and overflow;
// 53-bit precision, round to nearest.
constexpr unsigned short x87_trapping = 0x0272;
constexpr unsigned short x87_quiet = 0x027f;

void set_x87(unsigned short control) {
  asm volatile("fnclex\n\tfldcw %0" : : "m"(control));
}

std::atomic<bool> trap_taken{false};

// The MXCSR as it was when the faulting instruction ran.
unsigned fault_mxcsr(const CONTEXT* context) {
#ifdef CONTEXT_EXTENDED_REGISTERS
  if ((context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
    // The FXSAVE image holds the MXCSR at byte 24.
    unsigned mxcsr;
    std::memcpy(&mxcsr, context->ExtendedRegisters + 24, sizeof mxcsr);
    return mxcsr;
  }
#endif
  (void)context;
  return _mm_getcsr();
}

bool fault_kind(const EXCEPTION_POINTERS* info, fp_fault& kind) {
  switch (info->ExceptionRecord->ExceptionCode) {
    case STATUS_FLOAT_INVALID_OPERATION:
    case STATUS_FLOAT_STACK_CHECK: kind = fp_fault::invalid; return true;
    case STATUS_FLOAT_DIVIDE_BY_ZERO:
    case STATUS_INTEGER_DIVIDE_BY_ZERO: kind = fp_fault::divide_by_zero; return true;
    case STATUS_FLOAT_OVERFLOW: kind = fp_fault::overflow; return true;
    case status_float_multiple_traps:
    case status_float_multiple_faults: {
      // An SSE trap names no kind: the flags of the unmasked exceptions tell it.
      unsigned flags = fault_mxcsr(info->ContextRecord) & mxcsr_flags;
      if (flags & mxcsr_invalid) kind = fp_fault::invalid;
      else if (flags & mxcsr_divide) kind = fp_fault::divide_by_zero;
      else if (flags & mxcsr_overflow) kind = fp_fault::overflow;
      else kind = fp_fault::invalid;
      return true;
    }
  }
  return false;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  fp_fault kind;
  if (!fault_kind(info, kind)) return EXCEPTION_CONTINUE_SEARCH;
  // The report itself must not trap again.
  _mm_setcsr(mxcsr_masks);
  set_x87(x87_quiet);
  // Only the first trap reports; a second thread trapping meanwhile waits
  // for the process to end, unless the first may be waiting for its work.
  if (trap_taken.exchange(true) && !has_fault_precedence()) {
    for (;;) Sleep(INFINITE);
  }
  report_fault(kind);
}

// The MXCSR with round to nearest and the three kinds trapping, or none.
void set_mxcsr(bool trapping) {
  unsigned mxcsr = _mm_getcsr();
  mxcsr &= ~(mxcsr_flags | mxcsr_control | mxcsr_masks);
  mxcsr |= trapping ? mxcsr_masks & ~mxcsr_unmasked : mxcsr_masks;
  _mm_setcsr(mxcsr);
}

bool traps_missing = false;

// Whether the trapping state sticks; CAVITY_NO_FP_TRAPS=1 (tests) says no.
bool decide_traps_missing() {
  const char* text = std::getenv("CAVITY_NO_FP_TRAPS");
  if (text != nullptr && std::strcmp(text, "1") == 0) return true;
  set_mxcsr(true);
  return (_mm_getcsr() & mxcsr_masks) != (mxcsr_masks & ~mxcsr_unmasked);
}

}  // namespace

void enable_fp_traps() {
  static const bool missing = decide_traps_missing();
  traps_missing = missing;
  set_mxcsr(!missing);
  // Values returned in x87 registers and the runtime's x87 code keep
  // double precision and trap alike.
  set_x87(missing ? x87_quiet : x87_trapping);
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) AddVectoredExceptionHandler(1, on_exception);
}

bool fp_traps_missing() { return traps_missing; }

std::uint64_t available_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  // What may still be committed (memory and paging file together), and no
  // more than the free part of a 32-bit process's address space.
  std::uint64_t memory = status.ullAvailPageFile;
  if (status.ullAvailVirtual < memory) memory = status.ullAvailVirtual;
  return memory;
}

// Not known here: every core counts as free.
int other_running_tasks() { return 0; }

// No address-space limit of the kind ulimit -v sets.
int threads_within_address_limit() { return 1 << 20; }

bool address_space_limited() { return false; }

// OMP_STACKSIZE (or GOMP_STACKSIZE) as the OpenMP runtime reads it, else the
// stack size the program was linked with.
std::uint64_t thread_stack_bytes() {
  for (const char* variable : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
    const char* text = std::getenv(variable);
    if (text == nullptr) continue;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text < '0' || *text > '9') continue;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    unsigned shift = 10;
    if (*end == 'b' || *end == 'B') shift = 0, ++end;
    else if (*end == 'k' || *end == 'K') shift = 10, ++end;
    else if (*end == 'm' || *end == 'M') shift = 20, ++end;
    else if (*end == 'g' || *end == 'G') shift = 30, ++end;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end == '\0' && value <= (UINT64_MAX >> shift)) return static_cast<std::uint64_t>(value) << shift;
  }
  return std::uint64_t{2} << 20;
}

namespace {

DWORD WINAPI hold_probe(void* argument) {
  WaitForSingleObject(static_cast<HANDLE>(argument), INFINITE);
  return 0;
}

}  // namespace

int startable_threads(int wanted) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (release == nullptr) return 1;
  const std::uint64_t stack = thread_stack_bytes();
  std::vector<HANDLE> probes;
  for (int t = 1; t < wanted && stack <= 0x7fffffff; ++t) {
    // The whole stack reserved, as the runtime's threads reserve it.
    HANDLE h = CreateThread(nullptr, static_cast<SIZE_T>(stack), hold_probe, release,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) break;
    probes.push_back(h);
  }
  SetEvent(release);
  for (HANDLE h : probes) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  CloseHandle(release);
  return static_cast<int>(probes.size()) + 1;
}

int usable_processors() {
  DWORD_PTR process = 0, system = 0;
  int count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  if (count < 1) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    count = static_cast<int>(info.dwNumberOfProcessors);
  }
  return count < 1 ? 1 : count;
}

// Windows keeps no files in memory of the kind tmpfs is.
bool memory_backed(const char*) { return false; }

void lower_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

void exit_process(int status) {
  // At once, like _exit elsewhere: ExitProcess would first run the DLLs'
  // detach code while worker threads of the kernel may still be starting,
  // and a thread that runs on into freed runtime data crashes the exit.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
