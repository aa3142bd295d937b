/* The smallest compiled CGI program: a header block and a page. */
#include <stdio.h>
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
    BINARY_STREAM(stdout);
    fputs("Content-Type: text/html\r\n\r\n", stdout);
    fputs("<html><body><h1>Hello from C</h1></body></html>\n", stdout);
    return 0;
}
