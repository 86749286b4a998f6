#pragma once
// Programs planted where a start must not find them, and the desktop's
// opener played by a script that records what it was handed: the tests of
// what may start a program and what opens an address.
#include <string>
#include <vector>

namespace kivotest {

class Sandbox;

// An executable shell script at path (its folder made): "#!/bin/sh" and body.
void writeScript(const std::string& path, const std::string& body);

// A program at path that, when run, appends its own path to markerFile.
void plantMarker(const std::string& path, const std::string& markerFile);

// xdg-open in folder, which is put first on PATH for the sandbox's time;
// each run appends its argument count and its arguments, one a line, to
// record().
class RecordingOpener {
public:
    RecordingOpener(Sandbox& sandbox, const std::string& folder);

    std::string recordPath() const { return m_record; }
    std::string record() const;
    // What one run handed exactly this address appends.
    static std::string run(const std::string& address) { return "1\n" + address + "\n"; }
    // Waits until the record is exactly expected.
    bool waitFor(const std::string& expected, int ms = 10000) const;

private:
    std::string m_record;
};

}  // namespace kivotest
