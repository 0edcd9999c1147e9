// The program's start-up on arbitrary inputs: the typed sizes and pause
// reply, the parameter file, the state of the files; the whole of
// run_solver, cut short after the first step (stages_fuzz.cpp).
//
// Input: byte 0 the files' state, byte 1 the length L of the typed text,
// byte 2 the size of a standard-input read (0: any), byte 3 the room left
// on the disk in units of 61 bytes (used when bit 7 of byte 0 is set), then
// L bytes typed at the console, then the parameter file.
// Built with CAVITY_FUZZ_TTY, standard input and output are a terminal.
// CAVITY_FUZZ_SHOW=1 in the environment prints each run's outcome, for
// looking into a finding: build-fuzz/fuzz_startup <file>.
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_checks.hpp"
#include "fuzz/fuzz_platform.hpp"
#include "platform/fp_flags.hpp"
#include "run/driver.hpp"
#include "run/run_settings.hpp"
#include "textio/console.hpp"
#include "textio/console_input.hpp"
#include "textio/error.hpp"
#include "textio/units.hpp"

#ifndef CAVITY_FUZZ_TTY
#define CAVITY_FUZZ_TTY 0
#endif

namespace {

constexpr char parameter_name[] = "Input_Parameters.Input";
constexpr char result_name[] = "Result.dat";
const std::string old_result = " old snapshot\r\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A whole snapshot: the two header lines and two lines per node, with the
// node count from the ZONE line, every line of its fixed length.
bool whole_snapshot(const std::string& d) {
  const std::string head = " VARIABLES =X,Y,U,V,Stream\r\n ZONE I=";
  if (d.compare(0, head.size(), head) != 0) return false;
  long long i_count = 0, j_count = 0;
  std::size_t p = head.size();
  if (std::sscanf(d.c_str() + p, "%11lld J=%11lld", &i_count, &j_count) != 2) return false;
  if (d.compare(p + 11, 2, "J=") != 0 || d.compare(p + 24, 2, "\r\n") != 0) return false;
  p += 26;
  const std::size_t node_bytes = 66 + 18;
  const long long nodes = i_count * j_count;
  if (nodes <= 0 || d.size() - p != static_cast<std::size_t>(nodes) * node_bytes) return false;
  for (long long k = 0; k < nodes; ++k, p += node_bytes)
    if (d.compare(p + 64, 2, "\r\n") != 0 || d.compare(p + 82, 2, "\r\n") != 0) return false;
  return true;
}

fuzz::file_kind parameter_kind(unsigned bits) {
  switch (bits & 7) {
    case 1: return fuzz::file_kind::read_only;
    case 2: return fuzz::file_kind::folder;
    case 3: return fuzz::file_kind::unreadable;
    default: return fuzz::file_kind::regular;
  }
}

fuzz::file_kind result_kind(unsigned bits) {
  switch (bits & 7) {
    case 2: return fuzz::file_kind::read_only;
    case 3: return fuzz::file_kind::folder;
    case 4: return fuzz::file_kind::full_disk;
    case 5: return fuzz::file_kind::pipe;
    case 6: return fuzz::file_kind::unreadable;
    default: return fuzz::file_kind::regular;
  }
}

bool kind_writable(fuzz::file_kind k) {
  return k == fuzz::file_kind::regular || k == fuzz::file_kind::pipe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned flags = data[0];
  const std::size_t typed_length = std::min<std::size_t>(data[1], size - 4);
  const std::string typed(reinterpret_cast<const char*>(data) + 4, typed_length);
  const std::string parameters(reinterpret_cast<const char*>(data) + 4 + typed_length,
                               size - 4 - typed_length);

  fuzz::reset_world(CAVITY_FUZZ_TTY, CAVITY_FUZZ_TTY);
  fuzz::reset_console_input();
  fuzz::world& w = fuzz::the_world();
  w.input = typed;
  w.input_chunk = data[2];
  if (flags & 0x80) w.disk_room = static_cast<std::size_t>(data[3]) * 61;
  w.memory = 1 << 18;  // a few thousand nodes: every input runs in milliseconds

  // Bits 0-2: the parameter file (4 and up: missing); bits 3-5: Result.dat
  // (0 and 7: missing); bit 6: the folder is read-only.
  const bool parameters_exist = (flags & 7) < 4;
  const fuzz::file_kind p_kind = parameter_kind(flags);
  if (parameters_exist) w.files[parameter_name] = {p_kind, parameters};
  const unsigned r_bits = (flags >> 3) & 7;
  const bool result_exists = r_bits != 0 && r_bits != 7;
  const fuzz::file_kind r_kind = result_kind(r_bits);
  const std::string first_result = r_kind == fuzz::file_kind::pipe ? "" : old_result;
  if (result_exists) w.files[result_name] = {r_kind, first_result};
  w.folder_read_only = flags & 0x40;

  platform::start_fp_traps(textio::fatal_math);
  // Read once for the fuzzing process, as a run reads them once.
  static const run::run_settings settings = run::load_run_settings();
  int status = -1;
  try {
    run::run_solver(settings);
  } catch (const fuzz::process_exit& e) {
    status = e.status;
  }
  if (std::getenv("CAVITY_FUZZ_SHOW"))
    std::fprintf(stderr, "status %d\n[out]\n%s\n[err]\n%s\n[Result.dat: %zu bytes]\n", status,
                 w.out.c_str(), w.err.c_str(),
                 w.files.count(result_name) ? w.files[result_name].data.size() : 0);
  if (textio::find_unit(0) || textio::find_unit(20)) fuzz::finding("a unit is still connected", w.err);
  if (w.commands.size() > 1) fuzz::finding("more than one command run", w.out);
  for (const std::string& c : w.commands)
    if (c.size() > 128 || c.find('\n') != std::string::npos) fuzz::finding("a malformed command", c);

  const bool have_result = w.files.count(result_name) > 0;
  const std::string result = have_result ? w.files[result_name].data : "";
  if (parameters_exist && w.files[parameter_name].data != parameters)
    fuzz::finding("the parameter file was changed", w.files[parameter_name].data);

  if (status == 0) {
    if (!w.err.empty()) fuzz::finding("a successful run wrote to standard error", w.err);
    if (!ends_with(w.out, "\r\nSolution Has Finished!\r\n\r\nThanks For Using This Code.\r\n\r\n"))
      fuzz::finding("a successful run without its closing records", w.out);
    if (!parameters_exist || p_kind == fuzz::file_kind::folder || p_kind == fuzz::file_kind::unreadable)
      fuzz::finding("a run succeeded without a readable parameter file", w.out);
    if (result_exists && !kind_writable(r_kind))
      fuzz::finding("a run succeeded with a result file it cannot write", w.out);
    if (!whole_snapshot(result)) fuzz::finding("a successful run left no whole snapshot", result);
    return 0;
  }
  if (status != 1) fuzz::finding("the run ended with a status other than 0 and 1", w.err);
  if (w.out.find("Solution Has Finished!") != std::string::npos)
    fuzz::finding("a failed run showed the closing records", w.out);

  fuzz::parsed_report r;
  if (w.err.rfind("cavity: the grid needs n >= 1 and m >= 1 (n=", 0) == 0) {
    // Rejected before anything was allocated or any file touched.
    if (!ends_with(w.err, ")\r\n") || w.err.find('\n') + 1 != w.err.size())
      fuzz::finding("malformed grid-size message", w.err);
    if (!parameters_exist && w.files.count(parameter_name))
      fuzz::finding("a rejected grid size touched the parameter file", w.err);
    if (result_exists ? result != first_result : have_result)
      fuzz::finding("a rejected grid size touched the result file", result);
    return 0;
  }
  if (!fuzz::parse_report(w.err, r)) fuzz::finding("malformed error report", w.err);
  const bool allowed =
      fuzz::is_read_report(r, "CON") ||
      (fuzz::is_read_report(r, parameter_name) && r.code != "F6407") ||
      (r.word == "OPEN" && (r.place == parameter_name || r.place == result_name) &&
       fuzz::one_of(r.code, {"F6414", "F6416", "F6417"})) ||
      (r.word == "WRITE" && r.place == result_name && fuzz::one_of(r.code, {"F6421", "F6422"})) ||
      (r.word.empty() && fuzz::one_of(r.code, {"F6772", "F6773"})) || fuzz::is_math_report(r);
  if (!allowed) fuzz::finding("a report the start-up cannot give", w.err);
  if (r.code == "F6407" && !CAVITY_FUZZ_TTY) fuzz::finding("F6407 from redirected input", w.err);
  // A failed write may leave a partial file; nothing else may.
  const bool write_failed = r.word == "WRITE" && r.place == result_name;
  if (!write_failed && have_result && r_kind != fuzz::file_kind::pipe && result != first_result &&
      !whole_snapshot(result))
    fuzz::finding("a failed run left a half-written result file", result);
  return 0;
}
