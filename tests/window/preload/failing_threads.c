// Preloaded into the program by the window tests: once the file that QEV_FAIL_THREADS_WHEN names
// exists, threads started with default attributes (std::thread) cannot be created. GLib and WebKit
// always pass attributes, so the rest of the program keeps running.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  const char* flag = getenv("QEV_FAIL_THREADS_WHEN");
  if (!attributes && flag && access(flag, F_OK) == 0) return EAGAIN;
  create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  return real(thread, attributes, start, argument);
}
