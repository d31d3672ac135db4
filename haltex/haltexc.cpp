#include <cstdio>

int main() {
    std::fputs("haltexc: not built yet\n", stderr);
    return 1;
}
