#include "util/whole_snapshot.hpp"

#include <cstdio>

namespace testutil {

std::string snapshot_fault(const std::string& text, int n, int m) {
  const std::uint64_t nodes =
      (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(m) + 1);
  if (text.size() != snapshot_bytes(n, m))
    return std::to_string(text.size()) + " bytes, want " + std::to_string(snapshot_bytes(n, m));
  char zone[64];
  std::snprintf(zone, sizeof zone, " ZONE I=%11dJ=%11d\r\n", n + 1, m + 1);
  const std::string header = std::string(" VARIABLES =X,Y,U,V,Stream\r\n") + zone;
  if (text.compare(0, header.size(), header) != 0) return "header " + text.substr(0, 62);
  if (text.find('\0') != std::string::npos) return "a zero byte at " + std::to_string(text.find('\0'));
  // Every node: 64 characters and CR LF, then 16 and CR LF.
  for (std::uint64_t k = 0; k < nodes; ++k) {
    const std::size_t at = header.size() + static_cast<std::size_t>(k) * 84;
    if (text.compare(at + 64, 2, "\r\n") != 0 || text.compare(at + 82, 2, "\r\n") != 0 ||
        text.find('\r', at) != at + 64 || text.find('\r', at + 66) != at + 82)
      return "node " + std::to_string(k) + " is not two whole lines";
  }
  return "";
}

std::uint64_t snapshot_bytes(int n, int m) {
  return 62 + 84 * (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(m) + 1);
}

}  // namespace testutil
