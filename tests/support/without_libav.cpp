// Preloaded into yvlconv (LD_PRELOAD) to stand for a machine without libavformat: a dlopen of
// any of the libav libraries fails as one of a library that is not installed does; every other
// goes to the real dlopen.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* pszFile, int nFlags) {
    using Open = void* (*)(const char*, int);
    static const Open realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    if (pszFile != nullptr && std::strncmp(pszFile, "libav", 5) == 0) {
        return nullptr;
    }
    return realOpen(pszFile, nFlags);
}
