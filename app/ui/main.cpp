#include <cstdio>

int main() {
    std::puts("Trovane, a batch picture converter: the windows are not built yet.");
    return 0;
}
