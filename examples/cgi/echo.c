/* Sends back its standard input byte for byte, after a header block that
 * states how many bytes it read. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
/* Windows opens the standard streams in text mode, which would turn each
 * line end of the header block into CR CR LF. */
#include <fcntl.h>
#include <io.h>
#define BINARY_STREAM(stream) _setmode(_fileno(stream), _O_BINARY)
#else
#define BINARY_STREAM(stream) ((void)0)
#endif

int main(void) {
    BINARY_STREAM(stdin);
    BINARY_STREAM(stdout);
    size_t size = 0, capacity = 65536;
    char *data = malloc(capacity);
    if (data == NULL) return 1;
    for (;;) {
        if (size == capacity) {
            char *bigger = realloc(data, capacity * 2);
            if (bigger == NULL) return 1;
            data = bigger;
            capacity *= 2;
        }
        size_t n = fread(data + size, 1, capacity - size, stdin);
        if (n == 0) break;
        size += n;
    }
    printf("Content-Type: application/octet-stream\r\nX-Input-Bytes: %zu\r\n\r\n", size);
    fwrite(data, 1, size, stdout);
    free(data);
    return 0;
}
