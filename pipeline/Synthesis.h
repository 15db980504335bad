#pragma once
// The synthesis side of the bank: rebuilds the full-band signal from the bands the module delivered, and
// the SNR a rebuild is held to.
//
// The synthesis knows a design by its name or the module's label for it and takes its taps from the
// module's design table (Prototypes.h), the one place a design is written. The module's taps are checked
// against the published decimals by the tests' own model of the bank, not here.
//
// Threads: a StreamingSynthesizer is used by one thread at a time and keeps no reference to what it was
// made from; the free functions may run on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Prototypes.h"
#include "pipeline/Tree.h"

namespace pipeline {

struct Prototype {
  std::string key;         // "C", "D", "E", "E64"
  std::vector<double> h0;  // the full symmetric lowpass, N taps
};

// The prototype whose choice label the module registered ("32 Taps - Johnston 'C'"); none for a label that
// names no design of the table.
std::optional<Prototype> PrototypeForLabel(const std::string& label);
// By the design's short name, exactly as the table spells it.
std::optional<Prototype> PrototypeForKey(const std::string& key);
// [allocates] The full symmetric lowpass of a design, its N taps.
std::vector<double> PrototypeLowpass(const sbz::PrototypeRow& design);

// Bands of one channel as the module delivered them, band b holding every block's samples in order.
using Bands = std::vector<std::vector<double>>;

// QMF synthesis tree matching the analysis of `shape` with prototype h0, fed one block at a time: every
// band's samples of one analysis block in, `shape.frame` rebuilt samples out, so that memory does not grow
// with the signal. Undoes the per-block highpass sign (sample i of every block of a highpass output was
// multiplied by (-1)^i, i restarting at 0 each block), then per node: upsample both by two, filter the
// lowpass with 2*h0 and the highpass with -2*h1, h1[n] = (-1)^n h0[n], and add. In the octave tree the
// highpass of stage s waits (N-1)(2^(S-1-s) - 1) samples for its rebuilt lowpass partner. The output is the
// input delayed by Delay() = (N-1)(2^S - 1) samples.
//
// With `band`, the synthesis of that band alone, every other band silent: Push reads bands[band] only,
// and the output is the band brought back to the input rate, delayed alike. The rebuilds of every band
// alone add up to the whole rebuild.
class StreamingSynthesizer {
 public:
  // [allocates] All storage of Push is made here: Push never allocates.
  StreamingSynthesizer(const TreeShape& shape, const std::vector<double>& h0, std::optional<int> band = std::nullopt);
  // [no allocation] bands[b] points at shape.BandBlockLength(b) samples of band b (null: that many
  // zeros); writes shape.frame samples to out, which overlaps no band. In band-alone mode only
  // bands[band] is read, and only the nodes on that band's path run (every other node's inputs are
  // silent, so its output is zeros).
  void Push(const double* const* bands, double* out);
  std::vector<double> Push(const std::vector<std::vector<double>>& blockBands);  // same, owning
  // [no allocation] Every history back to zeros, as constructed: the start of a new stream.
  void Reset();
  int64_t Delay() const { return shape_.BankDelay(); }
  const TreeShape& shape() const { return shape_; }
  std::optional<int> band() const { return band_; }

 private:
  // One synthesis node with the last half-1 samples of its difference and sum streams kept in front of
  // room for one block: buffer layout [history (half - 1)][current block (m)].
  struct Node {
    std::vector<double> diff, sum;
    // v, w: m samples each (lowpass, highpass); z: 2m samples.
    void Run(const double* v, const double* w, int m, const double* even, const double* odd, int half, double* z);
  };
  // A delay line of a fixed length (the octave tree's highpass wait), as a ring.
  struct Wait {
    std::vector<double> ring;
    size_t at = 0;
    void Run(double* x, int n);  // in place: x[i] becomes the sample ring.size() samples earlier
  };
  // Stage s's highpass: the block copied with every second sample negated (the analysis's per-block
  // sign undone), into to. A null band gives zeros.
  void Upright(const double* band, int n, double* to) const;

  TreeShape shape_;
  std::optional<int> band_;
  int half_ = 0;                                 // N/2
  std::vector<double> even_, odd_;               // 2 h0[2i], 2 h0[2i+1]
  std::vector<std::vector<Node>> nodes_;         // per stage
  std::vector<Wait> waits_;                      // octave: per stage, the highpass's delay line
  std::vector<int64_t> lags_;                    // uniform: per stage, lag of its input streams
  // Work space, shape.frame doubles each: the streams entering and leaving a stage, stream j of a stage
  // of block length n at offset j*n; zeros (never written) for a silent input; a highpass made upright.
  std::vector<double> streams_, next_, zeros_, high_;
  int64_t block_ = 0;
};

// The SNR the rebuilt built-in signal reaches at least, for the banks it is stated for: the default 4-stage
// octave tree (the design's targetSnrDb: 'C' 60, 'D' 52, 'E' 35, 64-tap 'E' 53 dB) and a 3-stage uniform
// tree 2 dB lower. None for other banks and for a name that is no design's.
std::optional<double> TargetSnrDb(const std::string& design, bool octave, int stages);

}  // namespace pipeline
