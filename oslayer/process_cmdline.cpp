// Command lines: splitting by the Windows rules, quoting and joining, and
// the text this program was started with.
#include <cstdlib>
#include <string>
#include <vector>

#include "oslayer/process.h"

namespace kos {

// ---- Command lines ----------------------------------------------------------

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line, bool withProgram) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();
    if (withProgram) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i < n) {
            std::string prog;
            if (line[i] == '"') {
                ++i;
                while (i < n && line[i] != '"')
                    prog.push_back(line[i++]);
                if (i < n)
                    ++i;  // the closing quote
            } else {
                while (i < n && !isBlank(line[i]))
                    prog.push_back(line[i++]);
            }
            out.push_back(std::move(prog));
        }
    }
    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                // Backslashes count as escapes only in front of a quote. Each pair gives one
                // backslash, and an odd one left over makes the quote literal: a\\\"b has three,
                // so it becomes a\"b.
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg.push_back('"');
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    // A doubled quote inside a quoted part stands for one quote and leaves the
                    // part open, so "a""b" is a"b.
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(slashes, '\\');
            if (i >= n)
                break;
            if (!quoted && isBlank(line[i]))
                break;
            arg.push_back(line[i++]);
        }
        // Pushed even when empty, so "" counts as an argument. An unclosed quote runs to the end
        // of the line.
        out.push_back(std::move(arg));
    }
    return out;
}

std::string quoteArgument(std::string_view arg) {
    // An empty argument needs quotes or it would vanish when split again. Backslashes alone need
    // none, being literal away from a quote.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // Doubles the backslashes before the quote and adds one to escape it, the reverse of
            // splitCommandLine: one backslash and a quote become three and a quote.
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes now stand before the closing quote, so they are doubled to keep it from
    // being escaped.
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string joinCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            out.push_back(' ');
        out += quoteArgument(args[i]);
    }
    return out;
}

std::string rawCommandLine(int argc, char** argv) {
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i)
        given.emplace_back(argv[i]);
    if (const char* raw = std::getenv("KIVO_CMDLINE")) {
        // The variable is inherited through the environment and may describe another start. It is
        // used only if it splits into exactly the arguments received; otherwise the line is
        // rebuilt, with equal arguments but perhaps different quoting.
        if (splitCommandLine(raw) == given)
            return raw;
    }
    return joinCommandLine(given);
}

}  // namespace kos
