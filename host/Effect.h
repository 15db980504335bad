#pragma once
// One effect instance driven the way the host drives it: created through LoadEffect, every operation
// called by its slot in the table at offset 0 of the object (never through the effect's C++ class), and
// a callback that answers the effect and records every call with a copy of the record it points to,
// taken during the call.
//
// The callback finds its Effect through the instance whose call is in progress on this thread: the effect
// calls back only from inside the host's calls, on their thread.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Module.h"
#include "sdk/OperationTable.h"
#include "sdk/QVEffect.h"

namespace host {

// Calls entry `slot` of the object's table with the platform's member-call convention.
template <int slot, class... A>
auto CallSlot(QVEffect* object, A... args) {
  using Fn = typename SlotFn<slot>::type;
  void* const* table;
  std::memcpy(&table, static_cast<const void*>(object), sizeof table);
  Fn fn;
  std::memcpy(&fn, &table[slot], sizeof fn);
  return fn(object, args...);
}

// One callback as the host saw it.
struct CallbackRecord {
  int32_t code = 0;
  intptr_t a = 0;
  intptr_t b = 0;
  bool hasPin = false;  // codes 6 and 7: the record as sent; code 8: as the host filled it
  PinFormat pin{};
  bool hasProperty = false;  // code 27
  PropertyDescriptor property{};
  bool hasChoiceList = false;
  ChoiceList choiceList{};
  std::vector<ChoiceItem> choiceItems;  // copies; their valueCell addresses stay those of the effect
  bool hasSwitch = false;
  SwitchLabels switchLabels{};
};

struct HostSettings {
  int32_t frameSize = 1024;   // answer to code 11 with 0
  int32_t sampleRate = 48000; // answer to code 11 with 1
  // Answer to code 8; until the effect sets one with code 6, flags 2 and length frameSize.
  std::optional<PinFormat> inputFormat;
  int32_t relayAnswer = 0;    // answer to codes 2, 129 and 130
};

PinFormat MakeInputFormat(int32_t length, int32_t flags = kInputPinFlags);

class Effect {
 public:
  // LoadEffect with this host's callback. Null when LoadEffect returned null.
  static std::unique_ptr<Effect> Load(const Module& module, HostSettings settings = {}, int32_t hostValueA = 0,
                                      int32_t hostValueB = 0, std::function<void(Effect&)> beforeLoad = {});
  // Drives an object made in this program (white-box); its hostCallback is pointed at this host.
  // Destroyed through slot 0 with flags 1 when the Effect goes.
  static std::unique_ptr<Effect> Adopt(QVEffect* object, HostSettings settings = {});
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // UnLoadEffect (or slot 0 for an adopted object); the Effect is inert afterwards.
  int32_t Unload();
  QVEffect* object() const { return object_; }

  // The 26 operations, each through its slot of the object's table (sdk/Operations.inc).
#define SBZ_OPERATION(Name, Result, Parameters, Arguments) Result Name Parameters;
#include "sdk/Operations.inc"
#undef SBZ_OPERATION
  // The word the effect does not read, as this host passes it.
  int32_t ProcessBlock(Pins inputs, Pins outputs) { return ProcessBlock(inputs, outputs, 0); }
  void OnPropertyChanged(int32_t id, const void* value) { OnPropertyChanged(id, value, 0); }

  // Typed helpers over OnPropertyChanged.
  void SetInt(int32_t id, int32_t value) { OnPropertyChanged(id, &value); }
  void SetByte(int32_t id, uint8_t value) { OnPropertyChanged(id, &value); }

  // What the host knows.
  HostSettings& settings() { return settings_; }
  PinFormat currentInputFormat() const;          // what code 8 answers
  int32_t announcedOutputPins() const { return announcedPins_; }  // last code 3
  const std::vector<PinFormat>& outputPins() const { return outputPins_; }  // last code 7 per pin
  std::vector<CallbackRecord>& records() { return records_; }
  void ClearRecords() { records_.clear(); }
  // Effect behaviour this host considers a breach of the contract (callback while destroying, a pin
  // index beyond the announced count, an unknown code, a callback naming another effect).
  const std::vector<std::string>& violations() const { return violations_; }

  // Runs inside every callback after it is recorded and answered by default; a value replaces the answer.
  // May call back into the effect.
  std::function<std::optional<int32_t>(Effect&, const CallbackRecord&)> onCallback;

  // The callback the effect is given.
  static int32_t SBZ_CDECL CallbackEntry(QVEffect* effect, int32_t code, intptr_t a, intptr_t b);

 private:
  explicit Effect(HostSettings settings) : settings_(std::move(settings)) {}
  int32_t Answer(QVEffect* effect, int32_t code, intptr_t a, intptr_t b);
  // Calls slot `slot` with this Effect marked as the one whose call is in progress.
  template <int slot, class... A>
  auto Call(A... args);
  class Scope;

  const Module* module_ = nullptr;
  QVEffect* object_ = nullptr;
  bool loading_ = false;
  bool destroying_ = false;
  HostSettings settings_;
  int32_t announcedPins_ = 0;
  std::vector<PinFormat> outputPins_;
  std::vector<CallbackRecord> records_;
  std::vector<std::string> violations_;
};

}  // namespace host
