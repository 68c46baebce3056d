#include <malloc.h>

#include "program/run.hpp"

int main(int argc, char** argv) {
  // A block of megabytes (a read of notes.json, the text of the notes a page is answered) is given
  // back to the system as it is freed. Left to itself the allocator raises this bound after the first
  // such block and keeps every later one in its pools, a few times the notes' size for good.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  return qev::program::process_entry(argc, argv);
}
