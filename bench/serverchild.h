#pragma once
// A benchmark's server in a child process, so that its work is counted
// against neither client. The child runs serve(), which starts serving
// (objects it makes stay alive) and returns the port; it then lives until
// the parent ends, when its end of a pipe closes.
#include <unistd.h>

#include <functional>

// The child's pid (port set), or -1.
inline pid_t startServerChild(const std::function<int()>& serve, int& port) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        ::close(down[1]);
        const int p = serve();
        if (p <= 0 || ::write(up[1], &p, sizeof p) != sizeof p)
            ::_exit(1);
        char c;
        while (::read(down[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    if (pid < 0 || ::read(up[0], &port, sizeof port) != sizeof port)
        return -1;
    ::close(up[0]);
    return pid;
}
