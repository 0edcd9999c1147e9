// The platform layer on Windows: the memory the process can still get.
#include <windows.h>

#include <cstdint>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

std::uint64_t available_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  // What may still be committed (memory and paging file together), and no
  // more than the free part of a 32-bit process's address space.
  std::uint64_t memory = status.ullAvailPageFile;
  if (status.ullAvailVirtual < memory) memory = status.ullAvailVirtual;
  return memory;
}

// Windows keeps no files in memory of the kind tmpfs is.
bool memory_backed(const char*) { return false; }

}  // namespace platform
