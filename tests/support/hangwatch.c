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
 *
 * With KIVO_CASE_CPU_LOG=<file> set, it also counts the CPU the case took
 * with every process below it (scripts/case-cpu): the program runs as its
 * child instead, and every process the program leaves behind comes to it
 * (a child subreaper), so that the CPU of games, servers and browser
 * engines that outlive their parents counts too. When the program has
 * ended, it waits a few seconds at most for those, then appends one line
 * to the file, in one write so that cases running beside it do not mix
 * theirs in:
 *   <case> <CPU seconds, user and system> <wall seconds> <processes left>
 * the case named by KIVO_CASE_NAME, else by the program's --gtest_filter,
 * else by the program's file name; the last field counts the processes
 * still running when it stopped waiting (their CPU is not counted). It
 * then ends as the program ended (its exit status or its signal).
 * Usage: kivo-hangwatch <seconds> <program> [arguments...] */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

/* Starts the watcher of the process `watched` (pidfd its pidfd) as a
 * grandchild that hangs off init once its parent has ended; it closes
 * `spare` (when not -1), which is no business of its. */
static void startWatcher(int pidfd, pid_t watched, const char* seconds, int spare) {
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            if (spare >= 0)
                close(spare);
            watch(pidfd, watched, seconds);
        }
        _exit(0);
    }
    if (child > 0)
        waitpid(child, NULL, 0);
}

static volatile pid_t program = -1;

/* A signal meant to end the run ends the program too. */
static void forward(int sig) {
    if (program > 0)
        kill(program, sig);
}

/* How many processes this one is the parent of (-1: /proc unreadable). */
static int ownChildren(void) {
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    const pid_t self = getpid();
    int n = 0;
    struct dirent* e;
    while ((e = readdir(proc))) {
        if (!isdigit((unsigned char)e->d_name[0]))
            continue;
        char path[300], stat[512];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t got = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (got <= 0)
            continue;
        stat[got] = '\0';
        /* "<pid> (<name>) <state> <ppid> ...": the name may hold anything. */
        const char* after = strrchr(stat, ')');
        char state;
        int ppid;
        if (after && sscanf(after + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
            ++n;
    }
    closedir(proc);
    return n;
}

/* The case's name as ctest knows it (see the top of the file). */
static const char* caseName(char** argv) {
    const char* name = getenv("KIVO_CASE_NAME");
    if (name && *name)
        return name;
    static const char filter[] = "--gtest_filter=";
    for (char** a = argv + 3; *a; ++a)
        if (strncmp(*a, filter, sizeof filter - 1) == 0)
            return *a + sizeof filter - 1;
    const char* slash = strrchr(argv[2], '/');
    return slash ? slash + 1 : argv[2];
}

/* Runs the program as its child and appends its case's CPU to `log`. */
static int runCounted(const char* log, char** argv) {
    const long long start = nowMs();
    /* The program waits at this gate until the watcher stands and the
     * processes it leaves come here. */
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        perror("kivo-hangwatch: pipe");
        return 127;
    }
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child < 0) {
        perror("kivo-hangwatch: fork");
        return 127;
    }
    if (child == 0) {
        /* Ends with this process, as it would with the exec. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self)
            _exit(127);
        close(gate[1]);
        char c;
        while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        execvp(argv[2], argv + 2);
        fprintf(stderr, "kivo-hangwatch: cannot run %s\n", argv[2]);
        _exit(127);
    }
    close(gate[0]);
    program = child;
    const int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    if (pidfd >= 0) {
        startWatcher(pidfd, child, argv[1], gate[1]);
        close(pidfd);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int forwarded[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    for (size_t i = 0; i < sizeof forwarded / sizeof *forwarded; ++i) {
        struct sigaction a;
        memset(&a, 0, sizeof a);
        a.sa_handler = forward;
        sigaction(forwarded[i], &a, NULL);
    }
    close(gate[1]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    program = -1;
    const long long ended = nowMs();
    /* What the program left: processes ending after it (a server, a
     * browser engine's helpers) get a few seconds. */
    const long long giveUp = ended + 5000;
    int left = 0;
    for (;;) {
        const pid_t r = waitpid(-1, NULL, WNOHANG);
        if (r > 0)
            continue;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        if (nowMs() >= giveUp) {
            left = ownChildren();
            break;
        }
        const struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }

    struct rusage used;
    getrusage(RUSAGE_CHILDREN, &used);
    const long long cpuMs = ((long long)used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000 +
                            (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
    const long long wallMs = ended - start;
    char line[4096];
    const int n = snprintf(line, sizeof line, "%s %lld.%03lld %lld.%03lld %d\n", caseName(argv), cpuMs / 1000,
                           cpuMs % 1000, wallMs / 1000, wallMs % 1000, left);
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && n > 0 && n < (int)sizeof line) {
        if (write(fd, line, (size_t)n) != n)
            fprintf(stderr, "kivo-hangwatch: cannot write to %s\n", log);
    }
    if (fd >= 0)
        close(fd);

    if (WIFSIGNALED(status)) {
        /* Ends by the same signal, without a core of its own beside the
         * program's. */
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(WTERMSIG(status), SIG_DFL);
        sigset_t all;
        sigemptyset(&all);
        sigaddset(&all, WTERMSIG(status));
        sigprocmask(SIG_UNBLOCK, &all, NULL);
        kill(getpid(), WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kivo-hangwatch <seconds> <program> [arguments...]\n");
        return 2;
    }
    const char* log = getenv("KIVO_CASE_CPU_LOG");
    if (log && *log)
        return runCounted(log, argv);
    const pid_t self = getpid();
    /* Opened before the watcher is made, so that it watches this process
     * whatever comes first; closed on the exec below. */
    const int pidfd = (int)syscall(SYS_pidfd_open, self, 0);
    if (pidfd >= 0)
        startWatcher(pidfd, self, argv[1], -1);
    execvp(argv[2], argv + 2);
    fprintf(stderr, "kivo-hangwatch: cannot run %s\n", argv[2]);
    return 127;
}
