#pragma once

namespace moradune::shell {

// The program's entry: registers the services, the command and window handlers and the
// setup step, then runs the event loop until the quit action. Returns the exit status.
int run(int argc, char** argv);

}  // namespace moradune::shell
