#pragma once
// Bank: the analysis tree of two-band QMF nodes, its work buffers, and the shape both were made for;
// with them the prototype pair the tree is built from and the layout the bands leave in.
//
// Bands, with fs the input rate, S the stage count and L the input block length:
// - octave tree: band 0 is the lowpass of stage S-1 (0 .. fs/2^(S+1), L/2^S samples); band b of 1..S is
//   the highpass of stage S-b (fs/2^(S-b+2) .. fs/2^(S-b+1), L/2^(S-b+1) samples).
// - uniform tree: band k of 0..2^S-1 is output k of stage S-1 (k*fs/2^(S+1) .. (k+1)*fs/2^(S+1), L/2^S).
// Analysis followed by a matching synthesis delays by BankDelay(taps, S) input samples (Design.h).
//
// The bank never looks at the effect's settings: it is built for a BankShape and answers whether it was
// made for one, and what its pins hold for one. Nothing here calls the host.
//
// Used alone (without the effect):
//   Bank bank;
//   bank.MakeTaps(filterType, TapCountFor(filterType));
//   bank.BuildBank({stages, tree, TapCountFor(filterType), length});
//   bank.AllocateWorkBuffers();
//   bank.ClearHistories();
// then ProcessBlock once per block while ReadyFor answers true for that shape; the destructor releases
// everything.
//
// Its members are the run of the effect's object from `workBuffers` to `stageTable`, in the order the
// host contract lists them: the effect owns a Bank in that place, so the object keeps its layout; only
// the bank writes them. Every allocation goes through the module's one allocation function; a refused
// one leaves the bank inert (ReadyFor answers false) until a later build succeeds, and nothing leaks.
#include <cstdint>

#include "PlugIn/Algorithms/Multirate/Design.h"
#include "dsp/QmfSplit.h"

namespace sbz {

class TestProbe;

// One node: its two-band split (both filters and their history); null when it could not be created.
struct NodeFilters {
  QmfSplitState* split;
};

// One stage of the tree: 1 node (octave) or 2^s nodes (uniform).
struct StageEntry {
  NodeFilters* nodes;     // null once torn down or when it could not be allocated
  int32_t outputLength;   // samples per block at each node output: L / 2^(s+1)
};

class Bank {
 public:
  Bank() = default;
  Bank(const Bank&) = delete;
  Bank& operator=(const Bank&) = delete;
  // Releases everything held (ReleaseAll).
  ~Bank();

  // [allocates] Both prototype arrays anew, tapCount doubles each, holding the design of filterType:
  // its row of the design table (Prototypes.h) when tapCount is that row's, any other choice or count
  // a single unit tap just below the centre; the highpass is (-1)^n times the
  // lowpass. Releases the arrays held first. False, with neither held, when an allocation is refused or
  // tapCount is not positive: a bank built then is inert. A tree held keeps the taps it was built from
  // (its filters copy them) until the next BuildBank.
  bool MakeTaps(int32_t filterType, int32_t tapCount);
  // Releases both prototype arrays; safe when none are held. Leaves the tree alone.
  void ReleaseTaps();

  // [allocates] Builds the tree for shape from the prototype pair of the last MakeTaps (the filters copy
  // it). Tears down a bank still held first. A stage count outside 1..8, no prototype pair, or one made
  // for another tap count than shape.taps gives no bank; a refused allocation leaves an incomplete one.
  // Either way ReadyFor answers false until a later build succeeds. Leaves the work buffers alone.
  void BuildBank(const BankShape& shape);
  // Destroys every filter and releases the tree, walking it by the shape it was built with. Safe with no
  // bank and when called again. Leaves the work buffers and the prototype pair alone.
  void DestroyBank();
  // Work buffers, tree and prototype pair released: the bank as constructed, but for the serial flag.
  // Safe when called again; the destructor does the same.
  void ReleaseAll();

  // [allocates] Work buffers for the bank held now (its shape, whatever the settings say); releases any
  // held first. False, with none held, when the bank is incomplete or an allocation is refused.
  bool AllocateWorkBuffers();
  // Releases the work buffers by the shape they were made for; safe when none are held.
  void ReleaseWorkBuffers();
  // Every node filter's history back to zeros: the start of a run.
  void ClearHistories();

  // True when the bank is complete and it and its work buffers were both made for shape: only then may
  // ProcessBlock run.
  bool ReadyFor(const BankShape& shape) const;
  // The shape of the last build (stages 0 when no bank is held).
  const BankShape& shape() const { return built_; }

  // The output layout: the host's byte as received, every nonzero value meaning serial (all bands on
  // pin 0, one after another in band order), zero parallel (band b on pin b).
  void SetSerial(uint8_t value) { serialOutput = value; }
  uint8_t serialByte() const { return serialOutput; }
  bool serial() const { return serialOutput != 0; }
  // Samples per block on output pin `pin` for shape in the layout held. Serial: shape.length on pin 0
  // (0 for a length of 0 or less), 0 on every other pin. Parallel: the pin's band (see above); 0 outside
  // the octave tree's pins and for a negative length. The uniform tree answers for any pin index.
  int32_t PinLength(int32_t pin, const BankShape& shape) const;

  // [no allocation] One block through the tree. input: shape().length samples, read for its first
  // 2*(L/2) samples and never written; outputPins: entry k is the address of a cell holding output pin k's
  // block, every pin of the layout present, PinLength(k, shape()) samples long. Only after
  // ReadyFor(shape()).
  void ProcessBlock(const double* input, double* const* const* outputPins);

 private:
  friend class TestProbe;

  // Two-band split of node j of stage s: the 2n samples of source (n = outputLength of stage s) through
  // the node's lowpass and highpass, n kept samples of each into the two buffers, every second kept
  // highpass sample negated, starting at +1 in every block (dsp/QmfSplit.h computes only the kept samples).
  // The one place a node's arithmetic lives.
  void SplitNode(int32_t stage, int32_t node, const double* source, double* lowpassOut, double* highpassOut);
  // Overwrites all tapsMade_ entries of both prototype arrays with the design of filterType (see
  // MakeTaps). Writes nothing while either array is missing.
  void FillTaps(int32_t filterType);

  // [stage][buffer] -> outputLength doubles of that stage; null outside a run. Buffer 2j is node j's
  // lowpass output, 2j + 1 its highpass output, as kept.
  double*** workBuffers = nullptr;
  // The prototype pair, tapsMade_ doubles each; both or neither held.
  double* lowpassTaps = nullptr;
  double* highpassTaps = nullptr;
  uint8_t serialOutput = 0;  // as the host sent it (SetSerial)
  // stages entries, null while no bank exists.
  StageEntry* stageTable = nullptr;

  BankShape built_{0, kOctaveTree, 0, -1};  // what stageTable was made for
  bool complete_ = false;                  // every allocation of the last build succeeded
  BankShape work_{0, kOctaveTree, 0, -1};   // what workBuffers were made for (meaningful while held)
  int32_t tapsMade_ = 0;                    // length of the prototype pair held; 0 with none
};

}  // namespace sbz
