// A shared library that is never installed where the loader looks: a program that needs
// it cannot start, and the library itself is no program.
extern "C" int hearthdock_absent_library_answer() { return 42; }
