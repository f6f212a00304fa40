#pragma once
// For one scope, the system cannot name an open file or folder, as on a RAM
// disk, a volume without a drive letter or a share with an unreadable folder.
#include "platform/windows/handles.hpp"

namespace testing_support {

class FinalPathFails {
public:
    explicit FinalPathFails(DWORD error) { glimsor::win::failFinalPathCalls(error); }
    FinalPathFails(const FinalPathFails&) = delete;
    FinalPathFails& operator=(const FinalPathFails&) = delete;
    ~FinalPathFails() { glimsor::win::failFinalPathCalls(0); }
};

}  // namespace testing_support
