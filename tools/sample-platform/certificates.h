#pragma once
// The platform's own certificates: a CA that lives as long as one start of
// the platform, and a server certificate for 127.0.0.1 and localhost signed
// by it, made in this process (a few milliseconds, where the openssl program
// took three starts of its own).
#include <filesystem>
#include <string>

// Writes "ca.pem", "ca.key", "server.pem" and "server.key" into dir and
// returns their paths; false (with a message on stderr) when it cannot.
bool makeCertificates(const std::filesystem::path& dir, std::string& ca, std::string& cert, std::string& key);
