// Every function of platform.hpp over the in-memory world of fuzz_platform.hpp.
#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "fuzz/fuzz_platform.hpp"
#include "platform/platform.hpp"
#include "textio/error.hpp"

namespace fuzz {

namespace {

world state;

struct open_file {
  std::string name;  // empty: the slot is free
};

std::vector<open_file> open_files;

constexpr char end_of_file_key = 4;  // Ctrl-D on a terminal

memory_file* file_of(const platform::file& f) {
  if (f.handle < 0 || static_cast<std::size_t>(f.handle) >= open_files.size()) return nullptr;
  const std::string& name = open_files[static_cast<std::size_t>(f.handle)].name;
  if (name.empty()) return nullptr;
  auto it = state.files.find(name);
  return it == state.files.end() ? nullptr : &it->second;
}

// Offsets of open files: kept beside the names, one per slot.
std::vector<std::size_t> positions;

// Output beyond this is dropped; a run never needs more, a fault might.
constexpr std::size_t stream_cap = 1 << 22;

void append_capped(std::string& to, const char* data, std::size_t size) {
  if (to.size() >= stream_cap) return;
  to.append(data, std::min(size, stream_cap - to.size()));
}

// A terminal in line mode: one read hands out at most one line; Ctrl-D at
// the start of a line is the end of input, within a line it hands out what
// was typed so far.
long read_terminal(char* buffer, std::size_t size) {
  const std::string& in = state.input;
  std::size_t& pos = state.input_pos;
  if (pos >= in.size()) return 0;
  if (in[pos] == end_of_file_key) {
    ++pos;
    return 0;
  }
  std::size_t end = pos;
  while (end < in.size() && in[end] != '\n' && in[end] != end_of_file_key) ++end;
  const bool whole_line = end < in.size() && in[end] == '\n';
  if (whole_line) ++end;
  const std::size_t take = std::min(end - pos, size);
  std::memcpy(buffer, in.data() + pos, take);
  pos += take;
  // The Ctrl-D that handed out a partial line is used up with it.
  if (!whole_line && pos == end && pos < in.size()) ++pos;
  return static_cast<long>(take);
}

}  // namespace

world& the_world() { return state; }

void reset_world(bool stdin_console, bool stdout_console) {
  state = world{};
  state.stdin_console = stdin_console;
  state.stdout_console = stdout_console;
  open_files.clear();
  positions.clear();
}

void take_pending_fp_trap() {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised == 0) return;
  std::feclearexcept(FE_ALL_EXCEPT);
  platform::fp_fault kind = (raised & FE_INVALID)     ? platform::fp_fault::invalid
                            : (raised & FE_DIVBYZERO) ? platform::fp_fault::divide_by_zero
                                                      : platform::fp_fault::overflow;
  textio::fatal_math(kind);
}

}  // namespace fuzz

namespace platform {

using fuzz::state;

// The in-memory streams are always there.
void guard_standard_streams() {}

bool is_console(int stream) {
  if (stream == std_in) return state.stdin_console;
  if (stream == std_out) return state.stdout_console;
  return false;
}

long read_stream(int stream, char* buffer, std::size_t size) {
  fuzz::take_pending_fp_trap();
  if (stream != std_in) return -1;
  if (state.input_pos >= state.input_error_at) return -1;
  if (state.stdin_console) return fuzz::read_terminal(buffer, size);
  std::size_t left = state.input.size() - std::min(state.input_pos, state.input.size());
  std::size_t take = std::min(left, size);
  if (state.input_chunk > 0) take = std::min(take, state.input_chunk);
  if (state.input_error_at != SIZE_MAX && state.input_pos < state.input_error_at)
    take = std::min(take, state.input_error_at - state.input_pos);
  std::memcpy(buffer, state.input.data() + state.input_pos, take);
  state.input_pos += take;
  return static_cast<long>(take);
}

io_status write_stream(int stream, const char* data, std::size_t size) {
  if (stream == std_out) {
    fuzz::take_pending_fp_trap();
    fuzz::append_capped(state.out, data, size);
    return io_status::ok;
  }
  if (stream == std_err) {
    fuzz::append_capped(state.err, data, size);
    return io_status::ok;
  }
  return io_status::access_denied;
}

io_status open_or_create(const char* name, file& out) {
  fuzz::take_pending_fp_trap();
  out = file{};
  std::size_t in_use = 0;
  for (const auto& o : fuzz::open_files)
    if (!o.name.empty()) ++in_use;
  if (in_use >= state.max_open) return io_status::too_many_open;
  if (name[0] == '\0') return io_status::not_found;
  auto it = state.files.find(name);
  if (it == state.files.end()) {
    if (state.folder_read_only) return io_status::access_denied;
    it = state.files.emplace(name, fuzz::memory_file{}).first;
  }
  const fuzz::file_kind kind = it->second.kind;
  if (kind == fuzz::file_kind::folder || kind == fuzz::file_kind::unreadable)
    return io_status::access_denied;
  std::size_t slot = 0;
  while (slot < fuzz::open_files.size() && !fuzz::open_files[slot].name.empty()) ++slot;
  if (slot == fuzz::open_files.size()) {
    fuzz::open_files.emplace_back();
    fuzz::positions.push_back(0);
  }
  fuzz::open_files[slot].name = name;
  fuzz::positions[slot] = 0;
  out.handle = static_cast<std::intptr_t>(slot);
  out.regular = kind == fuzz::file_kind::regular || kind == fuzz::file_kind::read_only;
  out.writable = kind != fuzz::file_kind::read_only;
  return io_status::ok;
}

long read_file(const file& f, char* buffer, std::size_t size) {
  fuzz::take_pending_fp_trap();
  fuzz::memory_file* mf = fuzz::file_of(f);
  if (!mf) return -1;
  if (mf->kind == fuzz::file_kind::pipe) return 0;
  std::size_t& pos = fuzz::positions[static_cast<std::size_t>(f.handle)];
  if (mf->kind == fuzz::file_kind::full_disk) {
    // /dev/full reads as endless zero bytes.
    std::memset(buffer, 0, size);
    return static_cast<long>(size);
  }
  std::size_t left = mf->data.size() - std::min(pos, mf->data.size());
  std::size_t take = std::min(left, size);
  std::memcpy(buffer, mf->data.data() + pos, take);
  pos += take;
  return static_cast<long>(take);
}

io_status write_file(const file& f, const char* data, std::size_t size) {
  fuzz::take_pending_fp_trap();
  fuzz::memory_file* mf = fuzz::file_of(f);
  if (!mf) return io_status::failed;
  if (!f.writable) return io_status::access_denied;
  if (mf->kind == fuzz::file_kind::full_disk) return io_status::disk_full;
  std::size_t& pos = fuzz::positions[static_cast<std::size_t>(f.handle)];
  // Like write(2) on a filling disk: what fits is written, then no space.
  std::size_t take = std::min(size, state.disk_room);
  if (mf->kind != fuzz::file_kind::pipe) {
    if (mf->data.size() < pos + take) mf->data.resize(pos + take);
    std::memcpy(mf->data.data() + pos, data, take);
  } else {
    fuzz::append_capped(mf->data, data, take);
  }
  pos += take;
  if (state.disk_room != SIZE_MAX) state.disk_room -= take;
  return take < size ? io_status::disk_full : io_status::ok;
}

io_status cut_file(const file& f) {
  fuzz::take_pending_fp_trap();
  fuzz::memory_file* mf = fuzz::file_of(f);
  if (!mf) return io_status::failed;
  if (!f.writable) return io_status::access_denied;
  if (!f.regular) return io_status::ok;
  // The bytes cut off are free again (an unlimited disk stays unlimited).
  state.disk_room += std::min(mf->data.size(), SIZE_MAX - state.disk_room);
  mf->data.clear();
  return io_status::ok;
}

void close_file(file& f) {
  if (f.handle >= 0 && static_cast<std::size_t>(f.handle) < fuzz::open_files.size())
    fuzz::open_files[static_cast<std::size_t>(f.handle)].name.clear();
  f = file{};
}

// The in-memory files are written in place: what the fuzzer checks is the
// record layer, not the replacement.
io_status open_for_rewrite(const char* name, std::uint64_t, file& out) {
  return open_or_create(name, out);
}

io_status replace_file(file& f, bool) {
  close_file(f);
  return io_status::ok;
}

// The checkpoint's files: a side file written whole, then renamed over
// its target; no fuzzed run asks for them, but the program links them.
io_status create_file(const char* side, file& out) {
  fuzz::take_pending_fp_trap();
  const auto it = state.files.find(side);
  if (it != state.files.end()) {
    if (it->second.kind != fuzz::file_kind::regular) return io_status::access_denied;
    it->second.data.clear();
  }
  return open_or_create(side, out);
}

io_status commit_file(file& f, const char* target) {
  if (f.handle < 0 || static_cast<std::size_t>(f.handle) >= fuzz::open_files.size())
    return io_status::failed;
  const std::string side = fuzz::open_files[static_cast<std::size_t>(f.handle)].name;
  close_file(f);
  const auto it = state.files.find(side);
  if (it == state.files.end()) return io_status::failed;
  fuzz::memory_file moved = std::move(it->second);
  state.files.erase(it);
  state.files[target] = std::move(moved);
  return io_status::ok;
}

io_status open_existing(const char* name, file& out) {
  if (state.files.find(name) == state.files.end()) return io_status::not_found;
  return open_or_create(name, out);
}

std::uint64_t file_size(const file& f) {
  const fuzz::memory_file* mf = fuzz::file_of(f);
  return mf == nullptr ? 0 : mf->data.size();
}

void remove_file(const char* name) { state.files.erase(name); }

// The in-memory world has no links, no other users and no other runs.
io_status resolve_name(const char* name, std::string& target) {
  target = name;
  return io_status::ok;
}

// Only the history file is written through a stream, and it goes nowhere here.
io_status look_at_name(const char*, bool) { return io_status::ok; }

std::FILE* create_stream(const char*, io_status& status) {
  status = io_status::ok;
  return std::tmpfile();
}

io_status hold_lock(const char*, file&, long& holder) {
  holder = 0;
  return io_status::ok;
}

void release_lock(file&) {}

// No signal reaches a fuzzed run.
void defer_stop_signals(bool) {}
int stop_signal() { return 0; }
int take_stop_signal() { return 0; }
void set_stop_line(const std::string&) {}
void end_by_stop_signal() { throw fuzz::process_exit{130}; }

void run_command(const char* line) {
  fuzz::take_pending_fp_trap();
  state.commands.emplace_back(line);
}

void enable_fp_traps() {
  // No hardware traps: the program's own flag checks report a fault, and a
  // flag still raised is turned into the report at the next platform call
  // (fuzz::take_pending_fp_trap).
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

bool fp_traps_missing() { return true; }


std::uint64_t available_memory() {
  fuzz::take_pending_fp_trap();
  return state.memory;
}

int other_running_tasks() { return 0; }

int threads_within_address_limit() { return 1 << 20; }
bool address_space_limited() { return false; }

std::uint64_t thread_stack_bytes() { return std::uint64_t{8} << 20; }

int startable_threads(int wanted) { return wanted < 1 ? 1 : wanted; }

void lower_thread_priority() {}

// The in-memory world starts no threads: every team runs on its caller.
bool start_detached_thread(void (*)(int), int) { return false; }

int usable_processors() { return 1; }

bool memory_backed(const char*) { return false; }

void exit_process(int status) { throw fuzz::process_exit{status}; }

}  // namespace platform
