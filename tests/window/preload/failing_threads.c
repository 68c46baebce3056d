// Preloaded into the program by the window tests.
// - Once the file that QEV_FAIL_THREADS_WHEN names exists, threads started with default attributes
//   (std::thread) cannot be created. GLib and WebKit always pass attributes, so the rest of the
//   program keeps running.
// - With QEV_THREAD_LOG set, a thread that names itself appends "<name> <stack size>" to that file,
//   the size as the thread itself finds it; threads that choose no stack size get 2 MiB then, so
//   that a size the program asks for is told from the usual default of 8 MiB.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  const char* flag = getenv("QEV_FAIL_THREADS_WHEN");
  if (!attributes && flag && access(flag, F_OK) == 0) return EAGAIN;
  create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  return real(thread, attributes, start, argument);
}

typedef int (*setname_fn)(pthread_t, const char*);

int pthread_setname_np(pthread_t thread, const char* name) {
  setname_fn real = (setname_fn)dlsym(RTLD_NEXT, "pthread_setname_np");
  const char* log = getenv("QEV_THREAD_LOG");
  pthread_attr_t attributes;
  size_t stack = 0;
  if (log && pthread_equal(thread, pthread_self()) && pthread_getattr_np(thread, &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    FILE* file = fopen(log, "a");
    if (file) {
      fprintf(file, "%s %zu\n", name, stack);
      fclose(file);
    }
  }
  return real(thread, name);
}

__attribute__((constructor)) static void small_default_stacks(void) {
  if (!getenv("QEV_THREAD_LOG")) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
  pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}
