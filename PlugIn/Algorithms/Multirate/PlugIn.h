#pragma once
// PlugIn: the sub-band analysis effect. A tree of two-band QMF splits (octave- or uniform-spaced, 1 to 8
// stages) over blocks of doubles on input pin 0; bands leave in ascending frequency on the output pins.
//
// Bands, with fs the input rate, S the stage count and L the input block length:
// - octave tree: band 0 is the lowpass of stage S-1 (0 .. fs/2^(S+1), L/2^S samples); band b of 1..S is
//   the highpass of stage S-b (fs/2^(S-b+2) .. fs/2^(S-b+1), L/2^(S-b+1) samples).
// - uniform tree: band k of 0..2^S-1 is output k of stage S-1 (k*fs/2^(S+1) .. (k+1)*fs/2^(S+1), L/2^S).
// Analysis followed by a matching synthesis delays by (tapCount-1)*(2^S-1) input samples (bankDelay).
//
// The host reaches the object only through the table of QVEffect (never declare a virtual here, never
// mark this class final: the effect's own table calls must stay table calls). Every member holds a
// defined value before construction first calls the host, so a host that calls back in from a callback
// never reads an uninitialised member.
#include <cstdint>

#include "dsp/Fir.h"
#include "sdk/QVEffect.h"

namespace sbz {

// One node's filter pair; a slot whose filter could not be created stays null.
struct NodeFilters {
  FirState* lowpass;
  FirState* highpass;
};

// One stage of the tree: 1 node (octave) or 2^s nodes (uniform).
struct StageEntry {
  NodeFilters* nodes;     // null once torn down or when it could not be allocated
  int32_t outputLength;   // samples per block at each node output: L / 2^(s+1) at the last build
};

class PlugIn : public QVEffect {
 public:
  // Runs the whole construction sequence, host calls included. Null, with no host call and nothing
  // allocated, when callback is null or the object's memory is refused.
  static PlugIn* Create(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept;

  // --- table operations (slot order is QVEffect's) ---
  QVEffect* Destroy(int32_t flags) override;
  void GetEffectName(char* name) override;
  void StartProcessing() override;
  int32_t ProcessBlock(double* const* const* inputPins, double* const* const* outputPins, intptr_t unused) override;
  void StopProcessing() override;
  bool GetPinName(int32_t pin, int32_t direction, char* name) override;
  int32_t RelayToHostC(intptr_t a, intptr_t b) override;
  int32_t RelayToHostD(intptr_t a, intptr_t b) override;
  void OnPropertyChanged(int32_t id, const void* value, intptr_t unused) override;
  int32_t GetPropertyValue(int32_t id, void* buffer) override;
  int32_t GetPinFormat(int32_t pin, int32_t direction, PinFormat* format) override;
  void OnSampleRateChanged(int32_t rate, int32_t second) override;
  void OnFrameSizeChanged(int32_t frameSize, int32_t second) override;
  int32_t OnInputFormatChanged(int32_t pin, intptr_t second, PinFormat* format) override;
  void RegisterProperties() override;

  // --- prototypes, bank, processing ---
  // Overwrites all tapCount entries of both tap arrays with the design of filterType (a unit tap for a
  // choice outside 0..3). Writes nothing while either array is missing.
  void FillPrototypeTaps();
  // [allocates] The tree for the current stageCount, treeStructure, inputLength and tap arrays. Tears
  // down a bank still held. A refused allocation or FirCreate leaves bankComplete false and the effect
  // inert (blocks skipped, no work buffers) until a later build succeeds; missing tap arrays give no bank.
  void BuildBank();
  // Frees the bank by the shape it was built with; safe to call again or with no bank.
  void DestroyBank();
  // (tapCount - 1) * (2^stageCount - 1) input samples.
  int32_t ComputeBankDelay() const;
  // True for a negative length or one that is not a multiple of 2^stageCount.
  bool IsBadLength(int32_t length) const;
  // stageCount + 1 (octave) or 2^stageCount (uniform).
  int32_t GetBandCount() const;
  // Two-band split of node j of stage s: filters the 2n samples of source (n = outputLength of stage s)
  // through the node's filters into the two buffers (room for 2n each), then keeps the even samples and
  // negates every second kept highpass sample, starting at +1 in every block. Used by ProcessBlock only.
  void SplitNode(int32_t stage, int32_t node, const double* source, double* lowpassOut, double* highpassOut);
  // Nodes in stage s: 1 (octave) or 2^s (uniform).
  int32_t NodesInStage(int32_t stage) const;
  // [allocates] Work buffers for the bank held now (its shape and length, not the current settings);
  // releases any held first. False, with nothing held, when there is no complete bank or an allocation is
  // refused. Does not touch the filters' history or `running`.
  bool AllocateWorkBuffers();
  // Releases the work buffers, walking them by the shape they were made for; safe when none are held.
  void ReleaseWorkBuffers();

  // --- pins ---
  void PublishOutputPins();
  int32_t ApplyInputFormat(PinFormat* format);
  // Length of output pin `pin` in the parallel layout for the current tree and inputLength; 0 outside
  // the octave tree's pins and for a negative inputLength.
  int32_t ParallelPinLength(int32_t pin) const;
  // Length of output pin `pin` in the current layout: serial output has pin 0 of inputLength alone.
  int32_t OutputPinLength(int32_t pin) const;
  // Takes the input length the host answers to code 8, recomputes badLength for it, follows a good one
  // with the bank, and publishes the output pins for it either way.
  void TakeHostInputLength();
  // Rebuilds the bank (and during a run the work buffers) when a good inputLength differs from the one
  // the bank was built with; makes no host call.
  void FollowInputLength();

  // --- texts: each written whole into a host buffer of its registered valueSize, never past it ---
  void WriteInfoText(char* out) const;
  void WriteSampleRateText(char* out) const;
  void WriteRangeText(char* out) const;

  // --- members after the base part, in the order the host contract lists them ---
  int32_t frameSize;         // host's samples per block (code 11 with 0, 1)
  int32_t sampleRate;        // host's sample rate in Hz (code 11 with 1, 1)
  int32_t outputPinCount;    // band count of the current tree
  int32_t treeStructure;     // 1 octave-spaced, 0 uniform-spaced
  int32_t stageCount;        // 1..8
  int32_t tapCount;          // 32, or 64 for filterType 3
  int32_t inputLength;       // samples per block on the input pin
  int32_t filterType;        // prototype choice; 0..3 offered, others give a unit tap
  int32_t bankDelay;         // (tapCount-1)*(2^stageCount-1) samples
  int32_t choiceValues[6];   // 0..5; choice items point at these cells for the life of the object
  bool running;              // set from the end of StartProcessing to StopProcessing
  bool badLength;            // inputLength is not a multiple of 2^stageCount (or is negative)
  double*** workBuffers;     // [stage][buffer] -> 2*outputLength doubles; null outside a run
  double* lowpassTaps;       // tapCount doubles
  double* highpassTaps;      // tapCount doubles
  uint8_t serialOutput;      // as received; nonzero puts all bands on output pin 0
  StageEntry* stageTable;    // stageCount entries, null while no bank exists

  // Not seen by the host: what the held bank and work buffers were made for, so that processing never
  // uses lengths or shapes other than those it was built with.
  int32_t bankLength;        // inputLength at the last BuildBank; -1 when no bank
  int32_t bankStages;        // stageCount at the last BuildBank
  int32_t bankTree;          // treeStructure at the last BuildBank
  int32_t bankTaps;          // tapCount at the last BuildBank
  bool bankComplete;         // every allocation and FirCreate of the last BuildBank succeeded
  // What the held work buffers were made for (meaningful while workBuffers is set).
  int32_t workStages = 0;    // stage entries in workBuffers
  int32_t workTree = 1;      // tree shape: 2 buffers per stage (octave) or 2^(s+1) (uniform)
  int32_t workLength = -1;   // bank length they were sized for: 2 * (workLength >> (s+1)) doubles each
  // The host has not yet been told the output layout of the current settings in full: set by every
  // layout change (the host may call in from its callbacks, code 29 coming before the pins follow) until
  // PublishOutputPins sends its last record. Blocks are skipped meanwhile.
  bool pinsPending = true;
  uint32_t publishGeneration = 0;  // publications begun; one begun from inside another supersedes it

 private:
  // True when a block may be processed: a run with work buffers, a complete bank, and bank, buffers and
  // published band count all made for the current stageCount, treeStructure and inputLength.
  bool ReadyToProcess() const;

 protected:
  PlugIn(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept;
  ~PlugIn() = default;
};

}  // namespace sbz
