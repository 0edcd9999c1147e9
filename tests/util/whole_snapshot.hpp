// Whether a text is one whole "Result.dat" snapshot of an n x m grid.
#pragma once

#include <cstdint>
#include <string>

namespace testutil {

// What is wrong with the text as a snapshot, or "" when it is whole: the
// two header lines, then per node a line of four reals and a line of one,
// each of its fixed length, every line ended by CR LF.
std::string snapshot_fault(const std::string& text, int n, int m);

// The byte count of a whole snapshot of an n x m grid.
std::uint64_t snapshot_bytes(int n, int m);

}  // namespace testutil
