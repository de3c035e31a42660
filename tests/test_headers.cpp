// The owner of the test programs' precompiled header (tests/CMakeLists.txt); it compiles to nothing.
