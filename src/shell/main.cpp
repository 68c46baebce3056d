/*
 * Hands the command line to process_entry and exits with its result.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { return qev::shell::process_entry(argc, argv); }
