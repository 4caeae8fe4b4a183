#pragma once
// Shared libraries opened when first needed, for outside libraries that only a rare format
// uses: linking them into the program would load them, and all they pull in, at every start.

#include <string>

namespace trovane::platform {

// Opens a library by its file name (a soname such as "libavutil.so.57"); null when it cannot
// be loaded. It stays loaded until the process ends.
void* OpenSharedLibrary(const std::string& Name);
// The address of a symbol of an opened library; null when it has none.
void* SharedLibrarySymbol(void* Library, const char* Name);

}  // namespace trovane::platform
