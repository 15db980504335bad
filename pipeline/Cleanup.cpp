#include "pipeline/Cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace pipeline::cleanup {

namespace {

struct Tracked {
  std::recursive_mutex mutex;  // a commit holds it while it untracks what it renamed
  std::vector<std::filesystem::path> paths;
};

// One per process: the signal is the process's, and so are the temporaries it must remove.
Tracked& List() {
  static Tracked tracked;
  return tracked;
}

sigset_t Stopping() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void Watch() {
  const sigset_t set = Stopping();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  auto& list = List();
  std::lock_guard<std::recursive_mutex> lock(list.mutex);
  // Files first, then folders from the innermost: a folder empties as its files go.
  for (auto it = list.paths.rbegin(); it != list.paths.rend(); ++it) {
    std::error_code ec;
    std::filesystem::remove(*it, ec);  // a folder only when it is empty
  }
  _exit(128 + sig);
}

}  // namespace

void Install() {
  const sigset_t set = Stopping();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Watch).detach();
}

void Track(const std::filesystem::path& path) {
  auto& list = List();
  std::lock_guard<std::recursive_mutex> lock(list.mutex);
  list.paths.push_back(path);
}

void Untrack(const std::filesystem::path& path) {
  auto& list = List();
  std::lock_guard<std::recursive_mutex> lock(list.mutex);
  list.paths.erase(std::remove_if(list.paths.begin(), list.paths.end(), [&](const auto& p) { return p == path; }),
                   list.paths.end());
}

std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(List().mutex); }

}  // namespace pipeline::cleanup
