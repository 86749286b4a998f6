#pragma once
// For the few cases that test what a process does the first time (the first
// application object, a library not yet loaded): run whole, the program has
// done it already, so such a case runs again in a process of its own.
namespace kivotest {

// In the process that runs the case alone: false, and the case goes on.
// Else: runs the current case alone in a new process of this program,
// records its failure as this case's, and returns true: the caller returns.
bool ranInOwnProcess();

// This process was started by ranInOwnProcess for the current case.
bool inOwnProcess();

}  // namespace kivotest
