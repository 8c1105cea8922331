// Reads each file given with the strict PNG reader; says which fail and why.
#include <cstdio>

#include "tests/support/strict_png.h"

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const zx::test::StrictPng png = zx::test::DecodePngFileStrictly(argv[i]);
        if (!png.ok) {
            std::fprintf(stderr, "%s: %s\n", argv[i], png.error.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
