/* Runs a test program (exec: it keeps this process's id) with a watcher
 * beside it: when the program still runs after <seconds>, the watcher has
 * hangwatch-stacks.sh write the stacks of every thread of the program and of
 * the processes below it to the program's own error output, once. A case
 * that hangs then says where before its time limit ends it, instead of
 * stopping at its "[ RUN ]" line. The watcher is nobody's child in the test
 * (it hangs off init), holds none of the test's streams, and ends with the
 * program. A program of its own rather than a script: every case of a run
 * starts under it, and a shell with its helper programs cost a tenth of a
 * second of CPU each time.
 * Usage: kivo-hangwatch <seconds> <program> [arguments...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Waits for the program's end (its pidfd becomes readable) or the limit. */
static void watch(int pidfd, pid_t watched, const char* seconds) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    const long long end = nowMs() + atoll(seconds) * 1000;
    struct pollfd ended = {pidfd, POLLIN, 0};
    for (;;) {
        const long long left = end - nowMs();
        if (left <= 0)
            break;
        const int r = poll(&ended, 1, left > 1000000 ? 1000000 : (int)left);
        if (r > 0 || (r < 0 && errno != EINTR))
            _exit(0);
    }
    char pid[24];
    snprintf(pid, sizeof pid, "%d", (int)watched);
    execl("/bin/bash", "bash", KIVO_HANG_STACKS, pid, seconds, (char*)NULL);
    _exit(127);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kivo-hangwatch <seconds> <program> [arguments...]\n");
        return 2;
    }
    const pid_t self = getpid();
    /* Opened before the watcher is made, so that it watches this process
     * whatever comes first; closed on the exec below. */
    const int pidfd = (int)syscall(SYS_pidfd_open, self, 0);
    if (pidfd >= 0) {
        const pid_t child = fork();
        if (child == 0) {
            if (fork() == 0)
                watch(pidfd, self, argv[1]);
            _exit(0);
        }
        if (child > 0)
            waitpid(child, NULL, 0);
    }
    execvp(argv[2], argv + 2);
    fprintf(stderr, "kivo-hangwatch: cannot run %s\n", argv[2]);
    return 127;
}
