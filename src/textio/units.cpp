#include "textio/units.hpp"

#include <array>
#include <cstring>

#include "textio/error.hpp"

namespace textio {

namespace {

// The process's one unit table, as file units are the process's: the
// shutdown after a fault's report, which takes no arguments, writes them out.
std::array<unit_state, max_unit + 1> units;

// Records reach the file in writes of about this size.
constexpr std::size_t flush_size = 1 << 16;

[[noreturn]] void write_failed(unit_state& u, platform::io_status status) {
  u.out.clear();  // nothing of it is written again at shutdown
  error_code code =
      status == platform::io_status::disk_full ? error_code::F6422 : error_code::F6421;
  fatal_io(code, statement::write, u.name.c_str(), cause_of(status));
}

void write_out(unit_state& u) {
  if (u.out.empty()) return;
  platform::io_status status = platform::write_file(u.file, u.out.data(), u.out.size());
  if (status != platform::io_status::ok) write_failed(u, status);
  u.out.clear();
}

void start_writing(unit_state& u) {
  if (u.written) return;
  // The first record discards what the file held before.
  platform::io_status status = platform::cut_file(u.file);
  if (status != platform::io_status::ok) write_failed(u, status);
  u.written = true;
}

[[noreturn]] void open_failed(unit_state& u, platform::io_status status) {
  error_code code = status == platform::io_status::not_found       ? error_code::F6416
                    : status == platform::io_status::too_many_open ? error_code::F6417
                                                                   : error_code::F6414;
  fatal_io(code, statement::open, u.name.c_str(), cause_of(status));
}

void connect(int unit, const char* name, int length, bool replacing, std::uint64_t size) {
  if (unit < 0 || unit > max_unit) return;
  unit_state& u = units[unit];
  if (u.connected) close_unit(unit);
  u.name.assign(name, length > 0 ? static_cast<std::size_t>(length) : 0);
  platform::io_status status = replacing
                                   ? platform::open_for_rewrite(u.name.c_str(), size, u.file)
                                   : platform::open_or_create(u.name.c_str(), u.file);
  if (status != platform::io_status::ok) open_failed(u, status);
  u.connected = true;
  u.written = false;
  u.out.clear();
  u.out.reserve(flush_size + 256);
  u.in.clear();
  u.in_pos = 0;
  u.in_len = 0;
  u.in_eof = false;
}

}  // namespace

unit_state* find_unit(int unit) {
  if (unit < 0 || unit > max_unit || !units[unit].connected) return nullptr;
  return &units[unit];
}

void open_unit(int unit, const char* name, int length) { connect(unit, name, length, false, 0); }

void open_unit_replacing(int unit, const char* name, int length, std::uint64_t size) {
  connect(unit, name, length, true, size);
}

void close_unit(int unit) {
  unit_state* u = find_unit(unit);
  if (!u) return;
  write_out(*u);
  // Only now, whole and closed, does a new content take the file's place.
  const platform::io_status status = platform::replace_file(u->file, u->written);
  u->connected = false;
  if (status != platform::io_status::ok) write_failed(*u, status);
}

void write_unit_record(unit_state& u, const char* record, std::size_t size) {
  start_writing(u);
  u.out.insert(u.out.end(), record, record + size);
  u.out.push_back('\r');
  u.out.push_back('\n');
  if (u.out.size() >= flush_size) write_out(u);
}

void write_unit_bytes(unit_state& u, const char* data, std::size_t size) {
  start_writing(u);
  if (u.out.size() + size >= flush_size) {
    write_out(u);
    platform::io_status status = platform::write_file(u.file, data, size);
    if (status != platform::io_status::ok) write_failed(u, status);
    return;
  }
  u.out.insert(u.out.end(), data, data + size);
}

void flush_all_units() {
  for (unit_state& u : units) {
    if (!u.connected) continue;
    // A part of a new content is of no use: dropped, with its side file.
    if (!u.out.empty() && u.file.writable && u.file.side.empty())
      platform::write_file(u.file, u.out.data(), u.out.size());
    u.out.clear();
    platform::close_file(u.file);
    u.connected = false;
  }
}

}  // namespace textio
