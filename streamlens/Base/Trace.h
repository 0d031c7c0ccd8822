#pragma once

#include "streamlens/Base/Export.h"

#include <cstddef>
#include <new>

namespace streamlens {

// The library's one diagnostic: a refused allocation, as "%s(%d) : [%X] %s" (source file, line,
// thread id in hexadecimal, message) on standard error.
STREAMLENS_API void traceAllocationFailure(const char* file, int line, const char* message);

template <typename T>
T* allocateOrTrace(const char* file, int line)
{
    T* p = new (std::nothrow) T();
    if (!p)
        traceAllocationFailure(file, line, "allocation refused");
    return p;
}

}  // namespace streamlens

#define STREAMLENS_NEW(T) ::streamlens::allocateOrTrace<T>(__FILE__, __LINE__)
