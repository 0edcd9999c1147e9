// What the parts of the Windows platform layer (src/platform/windows/*.cpp)
// share among themselves; not for the rest of the program, which has
// platform.hpp.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/platform.hpp"

namespace platform::windows {

// The standard streams and handles (streams.cpp).
bool usable(HANDLE h);
// The end of a pipe or of a file reads as the end of input, not as an error.
long read_handle(HANDLE h, char* buffer, std::size_t size);
// Writes all bytes; the system's error code when it refuses.
DWORD write_handle(HANDLE h, const char* data, std::size_t size, std::size_t piece);
// What the system's error code means for the program.
io_status status_of(DWORD error);
HANDLE handle_of(const file& f);

// Files (files.cpp): the folder part of a path, with its separator ("" for
// a bare name); whether the name is a folder.
std::string folder_of(const std::string& path);
bool folder_named(const char* name);

}  // namespace platform::windows
