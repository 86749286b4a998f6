#pragma once
// A private folder per test, with HOME, the XDG folders, TMPDIR and the
// KIVO_* variables pointed into it, so that test cases run in parallel
// without seeing each other's files.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kivotest {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Root of the private folder, without trailing '/'.
    const std::string& root() const { return m_root; }
    // root() + "/" + rel
    std::string path(const std::string& rel) const;

    // Sets an environment variable until the sandbox ends.
    void setEnv(const std::string& name, const std::string& value);
    void unsetEnv(const std::string& name);

    // Makes a folder "prog" inside the sandbox the program folder
    // (KIVO_PROGRAM_DIR) and returns it with a trailing '/'.
    std::string useProgramDir();

private:
    void remember(const std::string& name);

    std::string m_root;
    std::string m_oldCwd;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Test fixture that owns a Sandbox and makes its root the working directory.
class SandboxTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

// Whole-file helpers for tests.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Folder of the test data in the repository (tests/data).
std::string dataDir();
// The id of a process that has ended (a child of this one, reaped), as a
// writer killed half-way leaves it in the names of its temporary files.
int endedProcessId();

}  // namespace kivotest
