// finding: a library without its CMake file
