// A program that needs a shared library the loader cannot find.
extern "C" int hearthdock_absent_library_answer();

int main() { return hearthdock_absent_library_answer() == 42 ? 0 : 1; }
