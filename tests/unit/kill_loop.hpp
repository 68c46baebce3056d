#pragma once

// Kills a writer process at random instants of its work: `write_round(round)` runs in a forked child
// for round 0, 1, 2, ... until the child is killed (a false answer ends the child with an error), and
// `check(kill_count)` looks at what the kill left, after each of `kills` kills. The first kill comes
// only after round 0 has finished, so there is always a state that was written whole.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace qev::testing {

inline void kill_during_writes(int kills, int max_delay_us, const std::function<bool(unsigned round)>& write_round,
                               const std::function<void(int kill_count)>& check) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, max_delay_us);
  for (int kill_count = 0; kill_count < kills; ++kill_count) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(ready[0]);
      for (unsigned round = 0;; ++round) {
        if (!write_round(round)) ::_exit(2);
        if (round == 0) {
          const char one = 1;
          if (::write(ready[1], &one, 1) != 1) ::_exit(3);
        }
      }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    const auto started = ::read(ready[0], &signal_byte, 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_EQ(started, 1) << "the writer ended before its first write";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: exit " << WEXITSTATUS(status);
    check(kill_count);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace qev::testing
