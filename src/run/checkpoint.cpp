#include "run/checkpoint.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

// The reference XXH64, compiled into this file (no library to link).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "lattice/grid.hpp"
#include "lattice/run_state.hpp"
#include "platform/platform.hpp"
#include "platform/team.hpp"
#include "run/report_steps.hpp"
#include "textio/error.hpp"

namespace run {

static_assert(std::endian::native == std::endian::little,
              "the checkpoint's numbers are stored as this machine holds them");

namespace {

constexpr char magic[8] = {'C', 'A', 'V', 'I', 'T', 'Y', 'C', 'K'};
// Where each field of the header sits, for the writer and the reader alike.
constexpr std::size_t format_at = 8;
constexpr std::size_t n_at = 12;
constexpr std::size_t m_at = 16;
constexpr std::size_t reynolds_at = 20;
constexpr std::size_t tau_at = 24;
constexpr std::size_t lid_speed_at = 28;
constexpr std::size_t step_at = 32;
constexpr std::size_t residual_at = 36;
constexpr std::size_t square_sum_at = 40;
constexpr std::size_t reports_at = 44;
constexpr std::size_t file_bytes_at = 48;
constexpr std::size_t nodes_at = 56;
constexpr std::size_t header_hash_at = 88;
// The digest hashes each section in pieces of this size, so that it does
// not depend on how the sections are read or written, and the pieces' hashes
// in order.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;
// Sections reach the disk in writes and reads of at most this size.
constexpr std::size_t transfer_bytes = std::size_t{1} << 24;

struct section {
  const void* data;
  std::uint64_t bytes;
};

std::uint64_t pieces_of(std::uint64_t bytes) { return (bytes + piece_bytes - 1) / piece_bytes; }

// The digest of the sections: every piece hashed on its own (in parallel:
// the result does not depend on the threads), then the pieces' hashes. The
// team is exactly the steps': a team of another size would make the runtime
// end the steps' threads and start them again.
std::uint64_t digest_of(const section* sections, int count, int threads) {
  std::uint64_t total = 0;
  for (int s = 0; s < count; ++s) total += pieces_of(sections[s].bytes);
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(total));
  // Each piece's section, found by the first piece of the next.
  std::vector<std::uint64_t> starts(static_cast<std::size_t>(count) + 1, 0);
  for (int s = 0; s < count; ++s)
    starts[static_cast<std::size_t>(s) + 1] =
        starts[static_cast<std::size_t>(s)] + pieces_of(sections[s].bytes);
  const long long pieces = static_cast<long long>(total);
  const int team = threads < 1 ? 1 : threads;
  platform::team_run(team, [&](int member, int members) {
    const auto share = platform::team_share(static_cast<std::size_t>(pieces), member, members);
    for (auto p = static_cast<long long>(share.first); p < static_cast<long long>(share.second); ++p) {
      const auto piece = static_cast<std::uint64_t>(p);
      int s = 0;
      while (starts[static_cast<std::size_t>(s) + 1] <= piece) ++s;
      const auto* bytes = static_cast<const unsigned char*>(sections[s].data);
      const std::uint64_t size = sections[s].bytes;
      const std::uint64_t at = (piece - starts[static_cast<std::size_t>(s)]) * piece_bytes;
      const std::uint64_t length = size - at < piece_bytes ? size - at : piece_bytes;
      hashes[static_cast<std::size_t>(piece)] =
          checkpoint_hash(bytes + at, static_cast<std::size_t>(length));
    }
  });
  return checkpoint_hash(hashes.data(), hashes.size() * sizeof(std::uint64_t));
}

template <typename T>
void put(unsigned char* header, std::size_t at, T value) {
  std::memcpy(header + at, &value, sizeof value);
}

template <typename T>
T get(const unsigned char* header, std::size_t at) {
  T value;
  std::memcpy(&value, header + at, sizeof value);
  return value;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

std::uint64_t field_bytes(const lattice::field& f) { return f.size() * sizeof(float); }

// The file in order: the header, the residual of every
// report, then the fields; the one list the writer and the reader both walk.
constexpr int section_count = 8;
std::array<section, section_count> file_sections(const void* header, std::size_t header_bytes,
                                                 const float* reports, std::size_t report_count,
                                                 const lattice::field& f, const lattice::field& rho,
                                                 const lattice::field& u, const lattice::field& v,
                                                 const lattice::field& u_old,
                                                 const lattice::field& v_old) {
  return {{{header, header_bytes},
           {reports, report_count * sizeof(float)},
           {f.data(), field_bytes(f)},
           {rho.data(), field_bytes(rho)},
           {u.data(), field_bytes(u)},
           {v.data(), field_bytes(v)},
           {u_old.data(), field_bytes(u_old)},
           {v_old.data(), field_bytes(v_old)}}};
}

[[noreturn]] void write_failed(const std::string& name, platform::io_status status) {
  textio::fatal_io(status == platform::io_status::disk_full ? textio::error_code::F6422
                                                            : textio::error_code::F6421,
                   textio::statement::write, name.c_str(), textio::cause_of(status));
}

[[noreturn]] void open_failed(const std::string& name, platform::io_status status) {
  const textio::error_code code =
      status == platform::io_status::not_found       ? textio::error_code::F6416
      : status == platform::io_status::too_many_open ? textio::error_code::F6417
                                                     : textio::error_code::F6414;
  textio::fatal_io(code, textio::statement::open, name.c_str(), textio::cause_of(status));
}

// The one line that refuses a checkpoint.
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  const std::string message = "cavity: checkpoint " + path + " " + why;
  textio::fatal_usage(message.c_str());
}

const char planted_text[] =
    "is a symbolic link that another user made in a folder every user may write: it is not "
    "followed";

// The end of the path's chain of links, where the checkpoint is read and
// written; a planted link is refused with one line, a loop reported.
std::string checkpoint_target(const std::string& path) {
  std::string target;
  const platform::io_status status = platform::resolve_name(path.c_str(), target);
  if (status == platform::io_status::planted_link) refuse(path, planted_text);
  if (status != platform::io_status::ok) open_failed(path, status);
  return target;
}

// Opens the checkpoint to read it back; false when there is none. What no
// run of this user wrote is refused with one line.
bool open_checkpoint(const std::string& path, const std::string& target, platform::file& file) {
  const platform::io_status status = platform::open_existing(target.c_str(), file);
  switch (status) {
    case platform::io_status::ok: return true;
    case platform::io_status::not_found: return false;
    case platform::io_status::planted_link: refuse(path, planted_text);
    case platform::io_status::not_regular:
      refuse(path, "is not a regular file (a pipe, a device or a folder): it is not read");
    case platform::io_status::foreign_file:
      refuse(path,
             "belongs to another user, in a folder every user may write: no run of yours wrote "
             "it, and it is not resumed from");
    default: open_failed(path, status);
  }
}

bool finite_not_negative(float x) { return std::isfinite(x) && x >= 0.0f; }

std::string float_text(float x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (bits %08" PRIX32 ")", static_cast<double>(x), bits(x));
  return text;
}

// Reads exactly `size` bytes; false at an early end or an error.
bool read_exactly(const platform::file& file, void* data, std::uint64_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const std::size_t want =
        static_cast<std::size_t>(size < transfer_bytes ? size : transfer_bytes);
    const long got = platform::read_file(file, bytes, want);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

std::uint64_t checkpoint_hash(const void* data, std::size_t size) { return XXH64(data, size, 0); }

std::uint64_t checkpoint_bytes(int n, int m, std::uint64_t reports) {
  const std::uint64_t nodes = lattice::make_grid(n, m).nodes;
  return checkpoint_header_bytes + 4 * reports + lattice::run_fields_bytes(nodes) + 8;
}

namespace {

// What writing a checkpoint met: ok, or the file and the system's refusal.
struct write_outcome {
  platform::io_status status = platform::io_status::ok;
  bool opening = false;  // refused when the side file was made
  std::string name;
};

write_outcome write_checkpoint_file(const std::string& path, const checkpoint_scalars& scalars,
                                    const std::vector<float>& reports, const lattice::field& f,
                                    const lattice::field& rho, const lattice::field& u,
                                    const lattice::field& v, const lattice::field& u_old,
                                    const lattice::field& v_old, int threads) {
  unsigned char header[checkpoint_header_bytes] = {};
  std::memcpy(header, magic, sizeof magic);
  put(header, format_at, checkpoint_format);
  put(header, n_at, scalars.n);
  put(header, m_at, scalars.m);
  put(header, reynolds_at, bits(scalars.reynolds));
  put(header, tau_at, bits(scalars.tau));
  put(header, lid_speed_at, bits(scalars.lid_speed));
  put(header, step_at, scalars.step);
  put(header, residual_at, bits(scalars.residual));
  put(header, square_sum_at, bits(scalars.velocity_square_sum));
  put(header, reports_at, static_cast<std::uint32_t>(reports.size()));
  put(header, file_bytes_at, checkpoint_bytes(scalars.n, scalars.m, reports.size()));
  put(header, nodes_at, static_cast<std::uint64_t>(rho.size()));
  put(header, header_hash_at, checkpoint_hash(header, header_hash_at));

  const std::array<section, section_count> sections = file_sections(
      header, sizeof header, reports.data(), reports.size(), f, rho, u, v, u_old, v_old);
  const std::uint64_t digest = digest_of(sections.data(), section_count, threads);

  const std::string target = checkpoint_target(path);
  const std::string side = target + ".partial";
  platform::file file;
  platform::io_status status = platform::create_file(side.c_str(), file);
  if (status != platform::io_status::ok) return {status, true, side};
  const auto fail = [&](platform::io_status why) {
    platform::close_file(file);
    platform::remove_file(side.c_str());
    return write_outcome{why, false, side};
  };
  for (const section& s : sections) {
    const char* bytes = static_cast<const char*>(s.data);
    for (std::uint64_t at = 0; at < s.bytes; at += transfer_bytes) {
      const std::uint64_t length = s.bytes - at < transfer_bytes ? s.bytes - at : transfer_bytes;
      status = platform::write_file(file, bytes + at, static_cast<std::size_t>(length));
      if (status != platform::io_status::ok) return fail(status);
    }
  }
  status = platform::write_file(file, reinterpret_cast<const char*>(&digest), sizeof digest);
  if (status != platform::io_status::ok) return fail(status);
  status = platform::commit_file(file, target.c_str());
  if (status != platform::io_status::ok) return {status, false, target};
  return {};
}

}  // namespace

void write_checkpoint(const std::string& path, const checkpoint_scalars& scalars,
                      const std::vector<float>& reports, const lattice::field& f,
                      const lattice::field& rho, const lattice::field& u, const lattice::field& v,
                      const lattice::field& u_old, const lattice::field& v_old, int threads) {
  const write_outcome outcome =
      write_checkpoint_file(path, scalars, reports, f, rho, u, v, u_old, v_old, threads);
  if (outcome.status == platform::io_status::ok) return;
  if (outcome.opening) open_failed(outcome.name, outcome.status);
  write_failed(outcome.name, outcome.status);
}

bool write_checkpoint_or_say(const std::string& path, const checkpoint_scalars& scalars,
                             const std::vector<float>& reports, const lattice::field& f,
                             const lattice::field& rho, const lattice::field& u,
                             const lattice::field& v, const lattice::field& u_old,
                             const lattice::field& v_old, int threads, std::string& why) {
  const write_outcome outcome =
      write_checkpoint_file(path, scalars, reports, f, rho, u, v, u_old, v_old, threads);
  if (outcome.status == platform::io_status::ok) return true;
  // The codes' messages, as the run-time error reports give them.
  const platform::io_status status = outcome.status;
  const textio::error_code code =
      status == platform::io_status::disk_full         ? textio::error_code::F6422
      : !outcome.opening                               ? textio::error_code::F6421
      : status == platform::io_status::not_found       ? textio::error_code::F6416
      : status == platform::io_status::too_many_open   ? textio::error_code::F6417
                                                       : textio::error_code::F6414;
  why = outcome.name + ": " + textio::code_message(code, textio::cause_of(outcome.status));
  return false;
}

void claim_checkpoint(const std::string& path, platform::file& claimed) {
  const std::string target = checkpoint_target(path);
  // What no run may resume from is refused now, before the dialogue, and
  // before a lock file is made for it.
  platform::file file;
  if (open_checkpoint(path, target, file)) platform::close_file(file);
  const std::string lock = target + ".lock";
  long holder = 0;
  const platform::io_status status = platform::hold_lock(lock.c_str(), claimed, holder);
  if (status == platform::io_status::in_use)
    refuse(path, "is in use by another run" +
                     (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                     ", which holds " + lock + ": two runs cannot share one checkpoint");
  if (status == platform::io_status::not_regular)
    refuse(path, "cannot be locked: " + lock + " is not a regular file");
  if (status != platform::io_status::ok) open_failed(lock, status);
  // The side file a killed run left: no live run writes it now.
  platform::remove_file((target + ".partial").c_str());
}

void release_checkpoint(platform::file& claimed) { platform::release_lock(claimed); }

bool read_checkpoint(const std::string& path, checkpoint_scalars& scalars,
                     std::vector<float>& reports, lattice::field& f, lattice::field& rho,
                     lattice::field& u, lattice::field& v, lattice::field& u_old,
                     lattice::field& v_old, int threads) {
  platform::file file;
  if (!open_checkpoint(path, checkpoint_target(path), file)) return false;
  const std::uint64_t size = platform::file_size(file);

  unsigned char header[checkpoint_header_bytes] = {};
  const std::uint64_t head = size < sizeof header ? size : sizeof header;
  if (!read_exactly(file, header, head)) refuse(path, "cannot be read");
  if (head < sizeof magic || std::memcmp(header, magic, sizeof magic) != 0)
    refuse(path, "is not a cavity checkpoint");
  if (head < 12) refuse(path, "is truncated: it has " + std::to_string(size) + " bytes");
  const std::uint32_t version = get<std::uint32_t>(header, format_at);
  if (version != checkpoint_format)
    refuse(path, "has format version " + std::to_string(version) + "; this program reads version " +
                     std::to_string(checkpoint_format));
  if (head < sizeof header)
    refuse(path, "is truncated: it has " + std::to_string(size) + " bytes, not even a header");
  if (get<std::uint64_t>(header, header_hash_at) != checkpoint_hash(header, header_hash_at))
    refuse(path, "is damaged: its header fails its checksum");

  const std::int32_t n = get<std::int32_t>(header, n_at);
  const std::int32_t m = get<std::int32_t>(header, m_at);
  const std::uint32_t count = get<std::uint32_t>(header, reports_at);
  const std::uint64_t declared = get<std::uint64_t>(header, file_bytes_at);
  if (n < 1 || m < 1 || declared != checkpoint_bytes(n, m, count) ||
      get<std::uint64_t>(header, nodes_at) != lattice::make_grid(n, m).nodes)
    refuse(path, "is damaged: its header does not add up");
  if (size < declared)
    refuse(path, "is truncated: it has " + std::to_string(size) + " bytes of " +
                     std::to_string(declared));
  if (size > declared)
    refuse(path, "is damaged: it has " + std::to_string(size) + " bytes, not " +
                     std::to_string(declared));
  if (n != scalars.n || m != scalars.m)
    refuse(path, "is for a " + std::to_string(n) + " x " + std::to_string(m) +
                     " grid; this run's is " + std::to_string(scalars.n) + " x " +
                     std::to_string(scalars.m));
  const float reynolds = std::bit_cast<float>(get<std::uint32_t>(header, reynolds_at));
  if (bits(reynolds) != bits(scalars.reynolds))
    refuse(path, "is for Reynolds number " + float_text(reynolds) + "; this run's is " +
                     float_text(scalars.reynolds));
  const float tau = std::bit_cast<float>(get<std::uint32_t>(header, tau_at));
  const float lid_speed = std::bit_cast<float>(get<std::uint32_t>(header, lid_speed_at));
  if (bits(tau) != bits(scalars.tau) || bits(lid_speed) != bits(scalars.lid_speed))
    refuse(path, "was written with tau " + float_text(tau) + " and lid speed " +
                     float_text(lid_speed) + "; this run has tau " + float_text(scalars.tau) +
                     " and lid speed " + float_text(scalars.lid_speed));
  // A run writes a checkpoint after one of its steps and before the step
  // limit (the steps after it are those still to take), with the reports
  // of the steps up to it.
  const std::int32_t step = get<std::int32_t>(header, step_at);
  if (step < 1 || step >= max_steps)
    refuse(path, "is damaged: its step " + std::to_string(step) +
                     " is not one a run writes a checkpoint at (1 to " +
                     std::to_string(max_steps - 1) + ")");
  if (count != static_cast<std::uint32_t>(step / report_interval))
    refuse(path, "is damaged: its step and its reports do not agree");
  const float residual = std::bit_cast<float>(get<std::uint32_t>(header, residual_at));
  const float velocity_square_sum =
      std::bit_cast<float>(get<std::uint32_t>(header, square_sum_at));
  if (!finite_not_negative(residual) || !finite_not_negative(velocity_square_sum))
    refuse(path, "is damaged: its residual or its velocity square sum is not a finite number");

  // Read straight into the run's fields: a file refused below ends the run,
  // so what it left in them is never used.
  std::vector<float> kept(count);
  const std::array<section, section_count> sections =
      file_sections(header, sizeof header, kept.data(), kept.size(), f, rho, u, v, u_old, v_old);
  for (int s = 1; s < section_count; ++s)
    if (!read_exactly(file, const_cast<void*>(sections[s].data), sections[s].bytes))
      refuse(path, "cannot be read");
  std::uint64_t digest = 0;
  if (!read_exactly(file, &digest, sizeof digest)) refuse(path, "cannot be read");
  platform::close_file(file);
  if (digest != digest_of(sections.data(), section_count, threads))
    refuse(path, "is damaged: its contents fail their checksum");
  for (const float shown : kept)
    if (!finite_not_negative(shown))
      refuse(path, "is damaged: a report's residual is not a finite number");

  scalars.step = step;
  scalars.residual = residual;
  scalars.velocity_square_sum = velocity_square_sum;
  reports = std::move(kept);
  return true;
}

void remove_checkpoint(const std::string& path) {
  std::string target;
  if (platform::resolve_name(path.c_str(), target) != platform::io_status::ok) return;
  platform::remove_file(target.c_str());
  platform::remove_file((target + ".partial").c_str());
}

}  // namespace run
