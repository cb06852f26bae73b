// The memory of a run comes from the runtime's heap unless a platform says otherwise.
#include "engine/converter_platform.h"

#include <cstdlib>

void* CConverterPlatform::Allocate(size_t nSize) {
    return std::malloc(nSize);
}

void CConverterPlatform::Release(void* p) {
    std::free(p);
}
