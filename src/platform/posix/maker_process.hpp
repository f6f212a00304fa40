#pragma once
// Names the process that made a private folder where the file system gives no
// flock to hold it by: the system (host name, process-id namespace, boot), the
// process id and the time the process started, so that a reused process id
// never passes for the maker.
#include <string>

namespace glimsor::posix {

// This process, as one line of words.
const std::string& thisProcessRecord();
// True only when `record` names a process of this very system (same host,
// process-id namespace) that has ended: it is gone, another process has its
// id, or the system has started again since. False wherever that cannot be told.
bool recordedProcessEnded(const std::string& record);

}  // namespace glimsor::posix
