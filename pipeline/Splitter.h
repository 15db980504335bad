#pragma once
// The splitter: one stream of samples through one effect per channel, driven through the reference host
// as the host drives it, configured from settings the user named.
//
// A stream takes any number of frames at a time and gives the bands of every block they complete. It
// ends with the tail the tool and the Python package both give it: the last block zero-padded, then zero
// blocks until the bank delay has come out of the bands, so that every input sample is in them.
//
// Bands leave interleaved by channel: band b of a block is BandBlockLength(b) frames of `channels`
// samples. Serial and parallel layouts give the same bands; the pin layout only changes how the module
// hands them over.
//
// Threads: a Splitter is used by one thread at a time; separate Splitters (on one module or several) run
// in parallel, since the reference host finds a callback's effect through the calling thread. A Splitter
// keeps its Module&, which must outlive it. No files: a whole input through it is SplitInput (Audio.h). The constructor, MeasureDelay and Begin allocate (effects,
// buffers), and so does Finish (a block of zeros); Feed and Stop do not.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/Module.h"
#include "pipeline/Driver.h"
#include "pipeline/Tree.h"

namespace pipeline {

// The taps of a bank: the design's own length for a filter value that names one; for another value the
// length the module's delay text implies (the inverse of sbz::BankDelay), or 32 when it implies none.
int TapsFor(const Settings& settings, std::optional<int64_t> textDelay, int stages);

class Splitter {
 public:
  // [allocates] Loads channel 0's effect at `rate` Hz and request.frame samples a block, registers its properties,
  // checks the request against the choices it registered (UsageError), configures it, checks its pins and
  // reads its three information texts. With checkPins every block goes through guarded pin copies, so a
  // module that writes past a pin is reported; without, the module reads and writes the caller's buffers
  // where their layout allows.
  Splitter(const host::Module& module, const Request& request, int rate, bool checkPins);
  ~Splitter();
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  const Registration& registration() const { return registration_; }
  const Settings& settings() const { return settings_; }
  const TreeShape& shape() const { return shape_; }
  int rate() const { return rate_; }
  bool serial() const { return settings_.serial != 0; }
  // "Info ORVS", "Subband Sample Rate" and "Subband Range" as the module returned them, in that order.
  const std::vector<std::pair<std::string, std::string>>& texts() const { return texts_; }
  // The number in "Info ORVS"; none for the bad-length warning.
  std::optional<int64_t> textDelay() const { return textDelay_; }

  // [allocates a fresh effect and a synthesis, for this call only] The delay of analysis and synthesis
  // measured where nothing can make it ambiguous: an impulse through a fresh effect with these settings,
  // rebuilt with the design's prototype, its peak found. None for a filter value outside the designs,
  // which no synthesis inverts. From then on the tail follows it.
  std::optional<int64_t> MeasureDelay();
  // The bank delay the tail brings out: the measured one, else the text's, else the shape's.
  int64_t delay() const { return delay_; }
  // The input frames before a piece of a longer stream that a fresh splitter runs first, so that its
  // filters hold what they hold in one long run: the bank's memory (the shape's bank delay; nothing older
  // lasts from block to block, and blocks fix the decimation phase), in whole blocks.
  int64_t WarmUp() const;

  // [allocates] Starts a stream of `channels` channels (effects loaded for the channels not yet held, all started).
  void Begin(int channels);
  int channels() const { return channels_; }
  // Frames held short of a whole block.
  int64_t pending() const { return pending_; }
  // Blocks that `frames` more frames complete.
  int64_t BlocksFor(int64_t frames) const { return (pending_ + frames) / shape_.frame; }
  // [no allocation] `frames` interleaved frames (x may be null when frames is 0). Every block they complete goes
  // through the effects; bands[b] receives BlocksFor(frames) * BandBlockLength(b) frames. The rest is held. RunError
  // when the module fails (a pin overrun, or no band written on the first block of a run).
  void Feed(const double* x, int64_t frames, double* const* bands);

  struct Tail {
    int64_t padding = 0;  // zeros completing the last block
    int64_t flush = 0;    // zero blocks after it, in samples
    int64_t frames() const { return padding + flush; }
  };
  // The tail of the stream fed so far; with flush false the padding alone.
  Tail TailFor(bool flush) const { return TailOf(pending_, flush); }
  // The tail of any stream of `frames` frames with these settings.
  Tail TailOf(int64_t frames, bool flush) const;
  // [allocates one block of zeros] Feeds the tail's zeros (bands sized for BlocksFor(tail.frames())) and ends the
  // stream: the effects stop, and the next Begin starts a new one.
  void Finish(const Tail& tail, double* const* bands);
  // Stops the effects without a tail (a stream given up).
  void Stop();

  // Host-contract breaches the reference host noticed, over every effect.
  std::vector<std::string> Violations() const;

 private:
  void Block(const double* block, int64_t k, double* const* bands);

  const host::Module& module_;
  int rate_;
  bool checkPins_;
  Registration registration_;
  Settings settings_;
  TreeShape shape_;
  std::vector<std::pair<std::string, std::string>> texts_;
  std::optional<int64_t> textDelay_;
  int64_t delay_ = 0;
  std::vector<std::unique_ptr<Instance>> effects_;
  int channels_ = 0;
  int64_t pending_ = 0;
  bool unproven_ = true;  // no block of this stream has come out of the module yet
  std::vector<int> lengths_, offsets_;  // per band: samples per block, offset on the serial pin
  std::vector<double> held_, channel_, stage_, zeros_;
  std::vector<double*> cells_, stageCells_;  // pin blocks handed to the module
};

}  // namespace pipeline
