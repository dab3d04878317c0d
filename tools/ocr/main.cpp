#include <cstdio>

int main(int, char**) {
    std::fputs("usage: vantrel-ocr <picture>\n", stderr);
    return 2;
}
