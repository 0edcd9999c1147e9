// Output statements: write_begin, any number of items, write_end. The items
// are laid out into records of 79 columns at write_end.
#pragma once

#include <cstdint>

#include "textio/units.hpp"

namespace textio {

void write_begin(int unit);  // textio::console or a connected unit number
void write_text(const char* text, int length);
void write_integer(std::int32_t value);
void write_real(float value);
void write_end();

// The integer item's text (no justification); returns its length (at most 11).
int format_integer(std::int32_t value, char* out);

}  // namespace textio
