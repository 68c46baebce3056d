#include "program/run.hpp"

int main(int argc, char** argv) { return qev::program::process_entry(argc, argv); }
