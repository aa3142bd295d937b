/* Prints its environment, one NAME=value entry per line, in the order the
 * program received it. */
#include <stdio.h>

extern char **environ;

int main(void) {
    fputs("Content-Type: text/plain\r\n\r\n", stdout);
    for (char **entry = environ; *entry != NULL; ++entry) {
        fputs(*entry, stdout);
        fputc('\n', stdout);
    }
    return 0;
}
