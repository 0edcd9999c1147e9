// Input statements: read_begin, any number of value reads, read_end. Values
// are free-form fields separated by blanks, tabs, commas or a slash.
#pragma once

#include <cstdint>

#include "textio/units.hpp"

namespace textio {

void read_begin(int unit);  // textio::console or a connected unit number
void read_integer(std::int32_t& value);  // a null value leaves it unchanged
void read_real(float& value);
void read_end();

}  // namespace textio
