#include "platform/cpu.hpp"

#include <windows.h>

#include <bit>

namespace glimsor {

int usableProcessorCount() {
    // The process affinity mask covers the processors of its group (up to 64),
    // which is what the threads of this process are scheduled on.
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return std::popcount(static_cast<unsigned long long>(process));
    }
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace glimsor
