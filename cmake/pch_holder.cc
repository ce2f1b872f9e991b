// The one source of the precompiled-header holder targets (cmake/QvBuild.cmake):
// compiling it compiles the headers the other targets reuse.
int main() { return 0; }
