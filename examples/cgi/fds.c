/* Lists the descriptors the program was started with, and what its
 * standard input, output and error are. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Gathers the descriptor numbers from /proc/self/fd first and resolves their links afterwards, so
   the descriptor used for the listing is already closed when the rest are described. */
static void Describe(int fd) {
    char link[64], target[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    /* readlink adds no NUL, so its count places one; a failure (-1) leaves the target empty. */
    target[n > 0 ? n : 0] = '\0';
    printf("%d %s\n", fd, target);
}

int main(void) {
    DIR *directory = opendir("/proc/self/fd");
    if (directory == NULL) return 1;
    int own = dirfd(directory);
    int open[1024], count = 0;
    struct dirent *entry;
    while ((entry = readdir(directory)) != NULL && count < 1024) {
        if (entry->d_name[0] == '.') continue;
        int fd = atoi(entry->d_name);
        /* The listing includes the directory stream's own descriptor, which the program opened
           itself. */
        if (fd != own) open[count++] = fd;
    }
    closedir(directory);
    fputs("Content-Type: text/plain\r\n\r\n", stdout);
    fflush(stdout);
    for (int i = 0; i < count; ++i) Describe(open[i]);
    char cwd[512];
    if (getcwd(cwd, sizeof cwd) != NULL) printf("cwd %s\n", cwd);
    return 0;
}
