// The cleanup list (pipeline/Cleanup): a process stopped by SIGINT, SIGTERM or SIGHUP removes the files
// and empty folders still listed and exits with 128 + the signal, and waits while a commit holds the list.
// Each case runs in a child process, since the watcher ends the process it runs in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "pipeline/Cleanup.h"
#include "support/Scratch.h"

namespace fs = std::filesystem;

namespace pipeline {
namespace {

using support::Scratch;

// The exit status of a child that runs `body`, or -1 when it did not exit by itself.
int InChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);  // the signal did not end it
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Cleanup, AStopRemovesWhatIsListedAndExitsWithTheSignal) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Scratch s("sbz-cleanup");
    s.Write("kept.txt", "not listed");
    const int status = InChild([&] {
      cleanup::Install();
      fs::create_directories(s.dir() / "run" / "inner");
      cleanup::Track(s.dir() / "run");
      cleanup::Track(s.dir() / "run" / "inner");
      for (const char* name : {"run/inner/.a.partial", "run/.b.partial", ".c.partial", "committed.wav"}) {
        s.Write(name, name);
        cleanup::Track(s.dir() / name);
      }
      cleanup::Untrack(s.dir() / "committed.wav");  // a commit took it off the list
      s.Write("run/unlisted.txt", "not the run's");  // keeps its folder
      kill(getpid(), sig);
      std::this_thread::sleep_for(std::chrono::seconds(10));
    });
    EXPECT_EQ(status, 128 + sig);
    EXPECT_EQ(s.Names(), (std::set<std::string>{"committed.wav", "kept.txt", "run"}));
    EXPECT_TRUE(fs::exists(s.dir() / "run" / "unlisted.txt"));
    EXPECT_FALSE(fs::exists(s.dir() / "run" / "inner"));
  }
}

// A commit's renames complete together: a signal that comes while the list is held waits for them, and
// what the commit took off the list stays.
TEST(Cleanup, ASignalWaitsWhileTheListIsHeld) {
  Scratch s("sbz-cleanup");
  const int status = InChild([&] {
    cleanup::Install();
    s.Write(".a.partial", "a");
    s.Write(".b.partial", "b");
    cleanup::Track(s.dir() / ".a.partial");
    cleanup::Track(s.dir() / ".b.partial");
    {
      const auto hold = cleanup::Hold();
      kill(getpid(), SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the watcher has the signal by now
      for (const char* name : {"a", "b"}) {
        fs::rename(s.dir() / (std::string(".") + name + ".partial"), s.dir() / name);
        cleanup::Untrack(s.dir() / (std::string(".") + name + ".partial"));
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(s.Names(), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace pipeline
