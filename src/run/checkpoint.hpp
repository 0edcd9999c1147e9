// A checkpoint: the whole state of a run after a step, in one file that a
// later run of the same grid and Reynolds number continues from, bit for bit.
//
// The file, all numbers little-endian:
//   header (96 bytes)   "CAVITYCK", format version, n, m, the bits of the
//                       Reynolds number, tau and the lid speed, the step,
//                       the bits of the residual and of the residual's
//                       velocity square sum, the number of reports, the
//                       file's size, its node count, and a hash of the header
//   reports             the residual each progress report showed, 4 bytes each
//   f                   36 bytes a node, in the order k + 9 i + 9 (n+1) j
//   rho, u, v, u_old, v_old    4 bytes a node each, in the order i + (n+1) j
//   digest (8 bytes)    a hash of everything before it
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lattice/lattice.hpp"
#include "platform/platform.hpp"

namespace run {

inline constexpr std::uint32_t checkpoint_format = 1;
inline constexpr std::uint64_t checkpoint_header_bytes = 96;

// The scalars of a run that a checkpoint holds beside its fields.
struct checkpoint_scalars {
  std::int32_t n = 0;
  std::int32_t m = 0;
  float reynolds = 0.0f;
  float tau = 0.0f;
  float lid_speed = 0.0f;
  std::int32_t step = 0;  // the last step done
  float residual = 0.0f;
  float velocity_square_sum = 0.0f;
};

// The size of the file for a grid and a number of reports.
std::uint64_t checkpoint_bytes(int n, int m, std::uint64_t reports);

// Where a checkpoint is: at `path`, or where a symbolic link there points
// (links followed by the one rule, platform::resolve_name), with its side
// file "PATH.partial" and its lock file "PATH.lock" beside it.

// Before the dialogue: holds the checkpoint's lock file for the run, so that
// a second run started on the same checkpoint is refused at once, with one
// line naming the process that holds it, and the first goes on untouched.
// A path that no run may use (another user's link in a sticky folder, a
// pipe, a device or a folder, another user's file in a sticky folder) is
// refused with one line too. Exit status 1. `claimed` holds the lock.
void claim_checkpoint(const std::string& path, platform::file& claimed);

// Lets the lock go and removes the lock file (at the normal end).
void release_checkpoint(platform::file& claimed);

// Writes the checkpoint beside `path` ("PATH.partial"), puts it on the disk
// and renames it over `path`: a crash at any moment leaves the earlier
// checkpoint or this one, whole. A file that cannot be written ends the run
// with the run-time error report naming it, the earlier checkpoint kept.
// `threads`: at most this many hash the file's pieces (the steps' team).
void write_checkpoint(const std::string& path, const checkpoint_scalars& scalars,
                      const std::vector<float>& reports, const lattice::field& f,
                      const lattice::field& rho, const lattice::field& u, const lattice::field& v,
                      const lattice::field& u_old, const lattice::field& v_old,
                      int threads = 1);

// As write_checkpoint, for a run that is ending anyway: a file that cannot
// be written is only told back, false with `why` naming the file and what
// the system said, the side file removed and the earlier checkpoint kept.
bool write_checkpoint_or_say(const std::string& path, const checkpoint_scalars& scalars,
                             const std::vector<float>& reports, const lattice::field& f,
                             const lattice::field& rho, const lattice::field& u,
                             const lattice::field& v, const lattice::field& u_old,
                             const lattice::field& v_old, int threads, std::string& why);

// Reads the checkpoint at `path` into the fields, the reports and the step,
// residual and velocity square sum of `scalars`, whose n, m, Reynolds
// number, tau and lid speed are this run's. False, and nothing changed,
// when there is no file. A file that is not a whole, sound checkpoint of
// this run ends the run with one line on standard error naming the file
// and what differs, and exit status 1; the file is left as it is. So does
// one that no run of this user can have written: one reached through
// another user's link or owned by another user in a sticky folder, a pipe
// or a device (never waited on), a step that is not below the step limit,
// a count of reports that is not the step's, a residual, square sum or
// report that is not a finite number at least 0.
bool read_checkpoint(const std::string& path, checkpoint_scalars& scalars,
                     std::vector<float>& reports, lattice::field& f, lattice::field& rho,
                     lattice::field& u, lattice::field& v, lattice::field& u_old,
                     lattice::field& v_old, int threads = 1);

// Removes the checkpoint and a side file a killed run may have left.
void remove_checkpoint(const std::string& path);

// XXH64 of `size` bytes with seed 0: the hash the header and the digest use.
std::uint64_t checkpoint_hash(const void* data, std::size_t size);

}  // namespace run
