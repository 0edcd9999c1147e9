// The record reader on arbitrary bytes, as redirected standard input (in
// reads of a chosen size, like a pipe) or as the parameter file on unit 0.
//
// Input: byte 0 picks the source and the read size, bytes 1-2 the
// statements (four of them, a nibble each: values 0-3, integer or real),
// the rest is the text.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_checks.hpp"
#include "fuzz/fuzz_platform.hpp"
#include "textio/console.hpp"
#include "textio/console_input.hpp"
#include "textio/error.hpp"
#include "textio/reader.hpp"
#include "textio/units.hpp"

namespace {

constexpr char file_name[] = "Input_Parameters.Input";

void reset_console_input() {
  textio::unit_state& in = textio::console_input();
  in.in_pos = 0;
  in.in_len = 0;
  in.in_eof = false;
  textio::line_pending = false;
}

// No conversion of the reader may raise a trapped flag: the real program
// would end with a MATH report instead of the reader's own code.
void expect_no_trap(const std::string& text) {
  if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW))
    fuzz::finding("the reader raised a trapped floating-point flag", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool from_file = data[0] & 1;
  static const std::size_t chunks[8] = {0, 1, 2, 3, 7, 64, 131, 4095};
  const unsigned script = data[1] | (static_cast<unsigned>(data[2]) << 8);
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

  fuzz::reset_world(false, false);
  reset_console_input();
  fuzz::world& w = fuzz::the_world();
  w.input_chunk = chunks[(data[0] >> 1) & 7];
  if (data[0] & 0x10) w.input_error_at = static_cast<std::size_t>(data[0] >> 5) * 3;
  if (from_file) w.files[file_name].data = text;
  else w.input = text;
  std::feclearexcept(FE_ALL_EXCEPT);

  try {
    const int source = from_file ? 0 : textio::console;
    if (from_file) textio::open_unit(0, file_name, sizeof file_name - 1);
    for (int s = 0; s < 4; ++s) {
      const unsigned nibble = (script >> (4 * s)) & 15;
      textio::read_begin(source);
      for (unsigned k = 0; k < (nibble & 3); ++k) {
        const bool real = k == 0 ? (nibble & 4) : (nibble & 8);
        if (real) {
          float value = 0.0f;
          textio::read_real(value);
          expect_no_trap(text);
          if (!std::isfinite(value)) fuzz::finding("read_real gave a value that is not finite", text);
        } else {
          std::int32_t value = 0;
          textio::read_integer(value);
          expect_no_trap(text);
        }
      }
      textio::read_end();
    }
    if (from_file) textio::close_unit(0);
    textio::shutdown();
  } catch (const fuzz::process_exit& e) {
    fuzz::parsed_report r;
    if (e.status != 1) fuzz::finding("a failed read ended with a status other than 1", w.err);
    if (!fuzz::parse_report(w.err, r)) fuzz::finding("malformed error report", w.err);
    if (!fuzz::is_read_report(r, from_file ? file_name : "CON"))
      fuzz::finding("not a read report for its source", w.err);
    if (textio::find_unit(0)) fuzz::finding("unit 0 still connected after the shutdown", w.err);
  }
  if (from_file && w.files[file_name].data != text)
    fuzz::finding("reading changed the file", w.files[file_name].data);
  // Nothing was written to the console, so no line end is owed.
  if (!w.out.empty()) fuzz::finding("the reader wrote to standard output", w.out);
  return 0;
}
