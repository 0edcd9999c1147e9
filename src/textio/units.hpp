// File units: small numbers connected to named files by open_unit and
// disconnected by close_unit. A unit keeps a write buffer and a read buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace textio {

// The destination or source that stands for the console in the record calls.
constexpr int console = -1;

constexpr int max_unit = 99;

struct unit_state {
  bool connected = false;
  std::string name;
  platform::file file;
  bool written = false;  // a record has been written since the opening

  std::vector<char> out;  // records not yet written out

  // Read side, kept by the record reader: in[in_pos, in_len) is unread.
  std::vector<char> in;
  std::size_t in_pos = 0;
  std::size_t in_len = 0;
  bool in_eof = false;
};

// The unit's state when it is connected, otherwise null.
unit_state* find_unit(int unit);

// Connects the unit to the file (open-or-create). A failure ends the run.
void open_unit(int unit, const char* name, int length);

// Connects the unit to the file for a whole new content of `size` bytes
// (platform::open_for_rewrite): a reader, a failed run or a killed one
// finds the old content or the new one, never a part. A failure to open
// ends the run as for open_unit.
void open_unit_replacing(int unit, const char* name, int length, std::uint64_t size);

// Writes out the buffered records, puts a new content in place and
// disconnects the unit.
void close_unit(int unit);

// Appends one record and its CR LF; the first record after the opening cuts
// the file off first.
void write_unit_record(unit_state& u, const char* record, std::size_t size);

// Appends bytes that already hold whole records with their CR LF (the
// result file's fast path); the first call after the opening cuts the file.
void write_unit_bytes(unit_state& u, const char* data, std::size_t size);

// At process end: the buffers of every connected unit written out, errors
// ignored, the files closed; a new content not yet complete is dropped and
// the file keeps its old one.
void flush_all_units();

}  // namespace textio
