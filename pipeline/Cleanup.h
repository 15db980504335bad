#pragma once
// Temporaries of this process and what removes them when the user stops it: SIGINT, SIGTERM and SIGHUP are
// taken by one watcher thread, which deletes every temporary still listed (and the folders the runs
// created, when empty) and exits with 128 + the signal's number, as shells expect (130 for Ctrl-C).
//
// Threads: Track, Untrack and Hold may be called from any thread; the list is the process's one, behind
// one mutex, and only a face that owns the process (the tool) calls Install. Track allocates.
#include <filesystem>
#include <mutex>

namespace pipeline::cleanup {

// Blocks the three signals in the calling thread, so in every thread it starts afterwards, and starts the
// watcher. Call once, first thing in main.
void Install();

// A file (or a folder a run created) to remove if the process is stopped before it is committed.
void Track(const std::filesystem::path& path);
void Untrack(const std::filesystem::path& path);

// While held the watcher waits, so that a run's renames complete together or a signal comes before them.
std::unique_lock<std::recursive_mutex> Hold();

}  // namespace pipeline::cleanup
