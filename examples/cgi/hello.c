/* The smallest compiled CGI program: a header block and a page. */
#include <stdio.h>

int main(void) {
    fputs("Content-Type: text/html\r\n\r\n", stdout);
    fputs("<html><body><h1>Hello from C</h1></body></html>\n", stdout);
    return 0;
}
