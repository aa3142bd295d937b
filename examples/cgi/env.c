/* Prints its environment, one NAME=value entry per line, in the order the
 * program received it. */
#include <stdio.h>
#ifdef _WIN32
/* Windows opens the standard streams in text mode, which would turn each
 * line end of the header block into CR CR LF. */
#include <fcntl.h>
#include <io.h>
#define BINARY_STREAM(stream) _setmode(_fileno(stream), _O_BINARY)
/* The C runtime's copy of the environment block. */
#include <stdlib.h>
#define environ _environ
#else
#define BINARY_STREAM(stream) ((void)0)
#endif

#ifndef _WIN32
extern char **environ;
#endif

int main(void) {
    BINARY_STREAM(stdout);
    fputs("Content-Type: text/plain\r\n\r\n", stdout);
    for (char **entry = environ; *entry != NULL; ++entry) {
        fputs(*entry, stdout);
        fputc('\n', stdout);
    }
    return 0;
}
