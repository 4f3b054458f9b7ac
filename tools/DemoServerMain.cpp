/*
 * Prints a not-built-yet notice to stderr and exits with status 1.
 */
#include <cstdio>

int main()
{
    std::fputs("vantor-demo-server: not built yet\n", stderr);
    return 1;
}
