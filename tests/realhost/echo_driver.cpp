// A stand-in for the real-host drivers: prints a row "argument", its index and its text for each
// argument it was given, so that a test sees what reached it through the command line.
#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("argument\t%d\t%s\n", i, argv[i]);
    return 0;
}
