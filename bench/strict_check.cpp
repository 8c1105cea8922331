// Reads each PNG given with the test suite's strict, independent decoder and prints one line
// per file: its size, or why it was refused. Exit status 0 when every file passed, 1 when any
// did not, 2 without files. The bench checks every output of ours with it.
//
//   zx-bench-strict FILE...

#include <cstdio>

#include "tests/support/strict_png.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const zx::test::StrictPng png = zx::test::DecodePngFileStrictly(argv[i]);
        if (png.ok) {
            std::printf("%s\t%u\t%u\n", argv[i], png.width, png.height);
        } else {
            std::printf("%s\tREFUSED\t%s\n", argv[i], png.error.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
