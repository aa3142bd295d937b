/* Sends back its standard input byte for byte, after a header block that
 * states how many bytes it read. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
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
