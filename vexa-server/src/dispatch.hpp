#pragma once

namespace vexa::server {

// The process entry: chooses the face (command-line client or server),
// parses the server command line, runs the chosen action and returns the
// process exit code.
int main_dispatch(int argc, char** argv);

}  // namespace vexa::server
