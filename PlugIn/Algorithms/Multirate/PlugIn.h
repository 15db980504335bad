#pragma once
// PlugIn: the sub-band analysis effect. A tree of two-band QMF splits (octave- or uniform-spaced, 1 to 8
// stages, see Bank.h for the bands) over blocks of doubles on input pin 0; bands leave in ascending
// frequency on the output pins.
//
// PlugIn speaks to the host: the table operations, properties, pins, texts and the members the host
// contract lists. The prototype pair, the filter tree and the work buffers of a run belong to `bank`,
// which is remade through Rebuild alone.
//
// The host reaches the object only through the table of QVEffect (never declare a virtual here, never
// mark this class final: the effect's own table calls must stay table calls). Every member holds a
// defined value before construction first calls the host, so a host that calls back in from a callback
// never reads an uninitialised member.
#include <cstdint>

#include "PlugIn/Algorithms/Multirate/Bank.h"
#include "sdk/QVEffect.h"

namespace sbz {

class PlugIn : public QVEffect {
 public:
  // Runs the whole construction sequence, host calls included. Null, with no host call and nothing
  // allocated, when callback is null or the object's memory is refused.
  static PlugIn* Create(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept;

  // --- table operations (slot order is QVEffect's) ---
  // Records the host lends are valid only during the call; "calls host" names the callbacks an operation
  // sends, and a host may call back into the effect from inside any of them.

  // Releases everything the effect owns, during a run too; frees the object when bit 0 of flags is set.
  // Returns the object's address. Calls no host.
  QVEffect* Destroy(int32_t flags) override;
  // name: at least 12 bytes; receives "Subbandizer" and its zero. Null is ignored.
  void GetEffectName(char* name) override;
  // [allocates] Work buffers for the bank, every filter history to zero, `running` set. A second start
  // without a stop starts afresh. Refused buffers leave the run started but every block skipped.
  void StartProcessing() override;
  // [no allocation] inputPins entry 0 and outputPins entry k: the address of a cell holding the pin's
  // block, at the lengths last published. Returns 1 in every case; writes nothing when the bank is not
  // ready for the current settings, the length is bad, or a pin the layout needs is missing. Returns with
  // the caller's MXCSR exactly as it was (flush-to-zero is on only during the call).
  int32_t ProcessBlock(double* const* const* inputPins, double* const* const* outputPins, intptr_t unused) override;
  // Releases the work buffers and clears `running`; safe outside a run.
  void StopProcessing() override;
  // direction 0 input, 1 output; name: at least 12 bytes, null ignored. Always true.
  bool GetPinName(int32_t pin, int32_t direction, char* name) override;
  // [calls host: 129] Through the table entry of RelayToHostA, a and b unread; returns the host's answer.
  int32_t RelayToHostC(intptr_t a, intptr_t b) override;
  // [calls host: 130] Through the table entry of RelayToHostB, a and b unread; returns the host's answer.
  int32_t RelayToHostD(intptr_t a, intptr_t b) override;
  // value: the host's, of the property's form, null ignored. Tree, stages and filter are refused while
  // running. [calls host: 3, 6, 7, 8, 29, by the property] Rebuilds the bank and republishes the pins
  // where the layout changes.
  void OnPropertyChanged(int32_t id, const void* value, intptr_t unused) override;
  // buffer: the host's, of the registered valueSize, null ignored. Returns 0; changes nothing in the
  // effect. [calls host: 8, for id 4 only]
  int32_t GetPropertyValue(int32_t id, void* buffer) override;
  // Returns 0 for direction 0, 1 for direction 1, -1 otherwise; fills format (null ignored) with the
  // flags and lengths of the current layout.
  int32_t GetPinFormat(int32_t pin, int32_t direction, PinFormat* format) override;
  // Acts when second is 1 and the rate is new. [calls host: 29 for ids 6 and 7]
  void OnSampleRateChanged(int32_t rate, int32_t second) override;
  // Acts when second is 1 and the frame size is new. [calls host: 8, 29; 3 and 7 when the length is
  // re-read] Follows the host's input length with the bank.
  void OnFrameSizeChanged(int32_t frameSize, int32_t second) override;
  // Only pin 0 acts; format as for property 4. Returns 0. [calls host: 6, 8, 3, 7, 29]
  int32_t OnInputFormatChanged(int32_t pin, intptr_t second, PinFormat* format) override;
  // [calls host: 27, eight times in table order] The records are this call's own storage, valid only
  // during each callback. Reads and changes no setting.
  void RegisterProperties() override;

 private:
  friend class TestProbe;

  // --- the bank ---
  // The shape the current settings ask for.
  BankShape CurrentShape() const { return {stageCount, treeStructure, tapCount, inputLength}; }
  // What a rebuild does with the prototype pair.
  enum class Taps {
    kKeep,     // kept as held: a new tree, stage count or input length
    kRelease,  // released, and tapCount set for filterType: the first half of a filter change, which
               // leaves an inert tree (built without taps, it allocates nothing) until kRemake
    kRemake,   // made anew for filterType and tapCount, and bankDelay recomputed
  };
  // [allocates] The one way the bank is remade, and with SetBankDelay the one place tapCount and
  // bankDelay are set: the prototype pair as `taps` says, work buffers released, tree torn down and built
  // for the current settings from the pair held, and, during a run, work buffers made again (histories
  // restart). A refused tap array leaves a bank that processes nothing until a later rebuild. Makes no
  // host call.
  void Rebuild(Taps taps);
  // bankDelay from the current settings. Its own step: a stage change tells the host about the new
  // stages and pins before the delay follows.
  void SetBankDelay() { bankDelay = ComputeBankDelay(); }
  // (tapCount - 1) * (2^stageCount - 1) input samples.
  int32_t ComputeBankDelay() const;
  // True for a negative length or one that is not a multiple of 2^stageCount.
  bool IsBadLength(int32_t length) const;
  // Bands of the current settings: stageCount + 1 (octave) or 2^stageCount (uniform).
  int32_t GetBandCount() const { return BandCount(treeStructure, stageCount); }
  // A block may be processed: the bank and its buffers were made for the current settings and the
  // host has been told the layout in full.
  bool ReadyToProcess() const;

  // --- pins ---
  // [calls host: 3, then 7 per pin] Tells the host the layout of the current settings.
  void PublishOutputPins();
  int32_t ApplyInputFormat(PinFormat* format);
  // Takes the input length the host answers to code 8, recomputes badLength for it, follows a good one
  // with the bank, and publishes the output pins for it either way.
  void TakeHostInputLength();
  // With a good inputLength, rebuilds the bank (and during a run the work buffers) unless it was made for
  // the current settings already; makes no host call.
  void FollowInputLength();

  // --- texts: each written whole into a host buffer of its registered valueSize, never past it ---
  void WriteInfoText(char* out) const;
  void WriteSampleRateText(char* out) const;
  void WriteRangeText(char* out) const;

  // Cells of choiceValues, as the host contract sizes it: every choice item's value lives in one.
  static constexpr int32_t kChoiceCells = 6;

  // --- members after the base part, in the order the host contract lists them ---
  int32_t frameSize;         // host's samples per block (code 11 with 0, 1)
  int32_t sampleRate;        // host's sample rate in Hz (code 11 with 1, 1)
  int32_t outputPinCount;    // band count of the current tree
  int32_t treeStructure;     // kOctaveTree or kUniformTree
  int32_t stageCount;        // kMinStages..kMaxStages
  int32_t tapCount;          // TapCountFor(filterType)
  int32_t inputLength;       // samples per block on the input pin
  int32_t filterType;        // prototype choice: a row's value of the design table; others give a unit tap
  int32_t bankDelay;         // (tapCount-1)*(2^stageCount-1) samples
  // Cell c holds c; choice items point at these cells for the life of the object.
  int32_t choiceValues[kChoiceCells];
  bool running;              // set from the end of StartProcessing to StopProcessing
  bool badLength;            // inputLength is not a multiple of 2^stageCount (or is negative)
  // workBuffers, lowpassTaps, highpassTaps, serialOutput and stageTable, in that order, with the shapes
  // the tree and the buffers were made for after them. Only the bank writes them.
  Bank bank;

  // The host has not yet been told the output layout of the current settings in full: set by every
  // layout change (the host may call in from its callbacks, code 29 coming before the pins follow) until
  // PublishOutputPins sends its last record. Blocks are skipped meanwhile.
  bool pinsPending = true;
  uint32_t publishGeneration = 0;  // publications begun; one begun from inside another supersedes it

 protected:
  PlugIn(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept;
  ~PlugIn() = default;
};

}  // namespace sbz
