#pragma once
// The running programs of this system: this user's processes of a program
// name whose program lies in a given folder. A process of that name
// elsewhere on the computer is somebody else's program.
//
// A process's program is its executable (/proc/PID/exe); a process run
// through a runner or compatibility layer has the runner as its executable
// and the program as its argv[0], which is taken against the process's
// working folder when it is relative. Folders and programs are compared by
// their real paths (links resolved, '\' as '/', a trailing '/' ignored). The
// root folder holds programs of everybody: it is never a folder of ours.
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/process.h"

namespace kos {

enum class FolderDepth {
    Below,       // in the folder or any folder below it
    DirectlyIn,  // in the folder itself
};

// Pids of this user's live processes answering to name (by the rules of
// processMatches, process.h) whose program lies in one of the folders,
// oldest first. Empty folders are left out.
std::vector<int> findProcessesUnder(std::string_view name, const std::vector<std::string>& folders,
                                    FolderDepth depth = FolderDepth::Below);

// This user's live processes whose program lies in one of the folders,
// whatever their names, oldest first. Empty folders are left out.
std::vector<ProcessInfo> processesUnder(const std::vector<std::string>& folders,
                                        FolderDepth depth = FolderDepth::Below);

// The folder as the search compares it: absolute, links resolved, without
// a trailing '/'; empty for an empty folder or the root folder.
std::string realFolder(std::string_view folder);

}  // namespace kos
