#include "platform/shared_library.h"

#include <dlfcn.h>

namespace trovane::platform {

void* OpenSharedLibrary(const std::string& Name) {
    return ::dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* SharedLibrarySymbol(void* Library, const char* Name) {
    return Library != nullptr ? ::dlsym(Library, Name) : nullptr;
}

}  // namespace trovane::platform
