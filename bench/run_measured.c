/* kelu_bench_run REPORT PROGRAM [ARG]...
 *
 * Runs PROGRAM (looked up in PATH) with the standard streams this program was
 * given, waits for it, and writes its peak resident set in KiB to the file
 * REPORT. A child's peak starts from the memory of the process that forked it
 * (or, with vfork, that it shares until exec), so the benchmark, holding its
 * corpora, cannot start the programs it measures itself: this small program
 * forks them instead. Exits with the program's status, 128 + the signal that
 * ended it, or 125 when it cannot run it. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kelu_bench_run REPORT PROGRAM [ARG]...\n");
        return 125;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        perror("kelu_bench_run: fork");
        return 125;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        fprintf(stderr, "kelu_bench_run: cannot run %s: %s\n", argv[2], strerror(errno));
        _exit(125);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("kelu_bench_run: wait4");
        return 125;
    }
    FILE *report = fopen(argv[1], "w");
    if (report == NULL || fprintf(report, "%ld\n", (long)usage.ru_maxrss) < 0 ||
        fclose(report) != 0) {
        perror("kelu_bench_run: the report");
        return 125;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
