// A standard allocator over the process heap, so that containers of the library allocate where
// its strings do and the simulation can count and fail their allocations as well.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <limits>
#include <new>

namespace qzOrv
{

template <typename T> class CProcessHeapAllocator
{
public:
    using value_type = T;

    CProcessHeapAllocator() = default;
    template <typename U> CProcessHeapAllocator(const CProcessHeapAllocator<U>&) {}

    // Throws std::bad_alloc when the heap refuses, as operator new would.
    T* allocate(std::size_t count)
    {
        if (count > std::numeric_limits<SIZE_T>::max() / sizeof(T))
        {
            throw std::bad_alloc();
        }
        void* memory = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(count * sizeof(T)));
        if (memory == nullptr)
        {
            throw std::bad_alloc();
        }
        return static_cast<T*>(memory);
    }

    void deallocate(T* memory, std::size_t) { HeapFree(GetProcessHeap(), 0, memory); }
};

template <typename T, typename U>
bool operator==(const CProcessHeapAllocator<T>&, const CProcessHeapAllocator<U>&)
{
    return true;
}

template <typename T, typename U>
bool operator!=(const CProcessHeapAllocator<T>&, const CProcessHeapAllocator<U>&)
{
    return false;
}

} // namespace qzOrv
