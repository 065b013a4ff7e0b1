/*
 * Hands the arguments to run, whose result becomes the exit status.
 */
#include "app/application.hpp"

int main(int argc, char** argv) { return moradune::shell::run(argc, argv); }
