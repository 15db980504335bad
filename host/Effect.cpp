#include "host/Effect.h"

#include <utility>

namespace host {

namespace {
thread_local Effect* tlsCurrent = nullptr;
constexpr int32_t kMaxPins = 1 << 16;  // more than any tree announces; beyond is a breach
constexpr int32_t kMaxChoiceItems = 256;
}  // namespace

// Marks this Effect as the one whose call is in progress on this thread (calls may nest).
class Effect::Scope {
 public:
  explicit Scope(Effect* e) : saved_(tlsCurrent) { tlsCurrent = e; }
  ~Scope() { tlsCurrent = saved_; }
 private:
  Effect* saved_;
};

PinFormat MakeInputFormat(int32_t length, int32_t flags) {
  PinFormat f;
  std::memset(&f, 0, sizeof f);
  f.formatFlags = flags;
  f.byteFlag = 1;
  f.length = length;
  f.length2 = length;
  return f;
}

std::unique_ptr<Effect> Effect::Load(const Module& module, HostSettings settings, int32_t hostValueA,
                                     int32_t hostValueB, std::function<void(Effect&)> beforeLoad) {
  std::unique_ptr<Effect> e(new Effect(std::move(settings)));
  e->module_ = &module;
  if (beforeLoad) beforeLoad(*e);
  {
    Scope scope(e.get());
    e->loading_ = true;
    QVEffect* object = module.exports().loadEffect(&Effect::CallbackEntry, hostValueA, hostValueB);
    e->loading_ = false;
    if (!object) return nullptr;
    if (e->object_ && e->object_ != object)
      e->violations_.push_back("construction called back with another effect address");
    e->object_ = object;
  }
  return e;
}

std::unique_ptr<Effect> Effect::Adopt(QVEffect* object, HostSettings settings) {
  std::unique_ptr<Effect> e(new Effect(std::move(settings)));
  // The host's own callback goes into the base part, as LoadEffect would have put it.
  HostCallback callback = &Effect::CallbackEntry;
  std::memcpy(reinterpret_cast<char*>(object) + kBasePartOffset + offsetof(QVEffectBase, hostCallback), &callback,
              sizeof callback);
  e->object_ = object;
  return e;
}

Effect::~Effect() { Unload(); }

int32_t Effect::Unload() {
  if (!object_) return 0;
  Scope scope(this);
  destroying_ = true;
  int32_t result = 1;
  if (module_) result = module_->exports().unloadEffect(object_);
  else CallSlot<kSlotDestroy>(object_, int32_t{1});
  destroying_ = false;
  object_ = nullptr;
  return result;
}

PinFormat Effect::currentInputFormat() const {
  return settings_.inputFormat ? *settings_.inputFormat : MakeInputFormat(settings_.frameSize);
}

int32_t SBZ_CDECL Effect::CallbackEntry(QVEffect* effect, int32_t code, intptr_t a, intptr_t b) {
  Effect* e = tlsCurrent;
  if (!e) return 0;  // outside any host call: nobody to answer
  return e->Answer(effect, code, a, b);
}

int32_t Effect::Answer(QVEffect* effect, int32_t code, intptr_t a, intptr_t b) {
  if (destroying_) violations_.push_back("callback code " + std::to_string(code) + " during destruction");
  if (!object_ && loading_) object_ = effect;  // construction: learn the address early for nested calls
  if (object_ && effect != object_) violations_.push_back("callback names another effect");

  CallbackRecord r;
  r.code = code;
  r.a = a;
  r.b = b;
  void* record = reinterpret_cast<void*>(b);
  int32_t answer = 0;
  switch (code) {
    case kHostGetSetting:
      answer = a == kSettingFrameSize ? settings_.frameSize : a == kSettingSampleRate ? settings_.sampleRate : 0;
      break;
    case kHostGetInputFormat:
      if (record) {
        PinFormat f = currentInputFormat();
        std::memcpy(record, &f, sizeof f);
        r.hasPin = true;
        r.pin = f;
      }
      break;
    case kHostSetInputFormat:
      if (record) {
        std::memcpy(&r.pin, record, sizeof r.pin);
        r.hasPin = true;
        settings_.inputFormat = r.pin;
      }
      break;
    case kHostOutputPinCount:
      if (a < 0 || a > kMaxPins) {
        violations_.push_back("code 3 announces " + std::to_string(a) + " pins");
      } else {
        announcedPins_ = static_cast<int32_t>(a);
        outputPins_.assign(static_cast<size_t>(a), PinFormat{});
      }
      break;
    case kHostSetOutputFormat:
      if (record) {
        std::memcpy(&r.pin, record, sizeof r.pin);
        r.hasPin = true;
      }
      if (a < 0 || a >= announcedPins_) violations_.push_back("code 7 for pin " + std::to_string(a) + " not announced");
      else if (record) outputPins_[static_cast<size_t>(a)] = r.pin;
      break;
    case kHostRegisterProperty:
      if (record) {
        std::memcpy(&r.property, record, sizeof r.property);
        r.hasProperty = true;
        if (r.property.choices) {
          int32_t kind;
          std::memcpy(&kind, r.property.choices, sizeof kind);
          if (kind == kChoiceKindSwitch) {
            std::memcpy(&r.switchLabels, r.property.choices, sizeof r.switchLabels);
            r.hasSwitch = true;
          } else if (kind == kChoiceKindList) {
            std::memcpy(&r.choiceList, r.property.choices, sizeof r.choiceList);
            r.hasChoiceList = true;
            if (r.choiceList.items && r.choiceList.itemCount > 0 && r.choiceList.itemCount <= kMaxChoiceItems)
              r.choiceItems.assign(r.choiceList.items, r.choiceList.items + r.choiceList.itemCount);
          } else {
            violations_.push_back("code 27 with a choice record of kind " + std::to_string(kind));
          }
        }
      }
      break;
    case kHostPropertyChanged:
      break;
    case kHostRelayC:
    case kHostRelayA:
    case kHostRelayB:
      answer = settings_.relayAnswer;
      break;
    default:
      violations_.push_back("unknown callback code " + std::to_string(code));
  }
  records_.push_back(r);
  if (onCallback) {
    // Copy: the hook may call into the effect, which appends to records_.
    CallbackRecord copy = records_.back();
    if (auto replaced = onCallback(*this, copy)) answer = *replaced;
  }
  return answer;
}

#define SBZ_SCOPED(...) Scope scope(this); return __VA_ARGS__

QVEffect* Effect::Destroy(int32_t flags) {
  Scope scope(this);
  destroying_ = true;
  QVEffect* r = CallSlot<kSlotDestroy>(object_, flags);
  destroying_ = false;
  if (flags & 1) object_ = nullptr;
  return r;
}
void Effect::GetEffectName(char* name) { SBZ_SCOPED(CallSlot<kSlotGetEffectName>(object_, name)); }
void Effect::StartProcessing() { SBZ_SCOPED(CallSlot<kSlotStartProcessing>(object_)); }
int32_t Effect::ProcessBlock(Pins inputs, Pins outputs, intptr_t third) {
  SBZ_SCOPED(CallSlot<kSlotProcessBlock>(object_, inputs, outputs, third));
}
void Effect::StopProcessing() { SBZ_SCOPED(CallSlot<kSlotStopProcessing>(object_)); }
bool Effect::GetPinName(int32_t pin, int32_t direction, char* name) {
  SBZ_SCOPED(CallSlot<kSlotGetPinName>(object_, pin, direction, name));
}
int32_t Effect::RelayToHostA() { SBZ_SCOPED(CallSlot<kSlotRelayToHostA>(object_)); }
int32_t Effect::RelayToHostB() { SBZ_SCOPED(CallSlot<kSlotRelayToHostB>(object_)); }
int32_t Effect::RelayToHostC(intptr_t a, intptr_t b) { SBZ_SCOPED(CallSlot<kSlotRelayToHostC>(object_, a, b)); }
int32_t Effect::RelayToHostD(intptr_t a, intptr_t b) { SBZ_SCOPED(CallSlot<kSlotRelayToHostD>(object_, a, b)); }
void Effect::OnPropertyChanged(int32_t id, const void* value, intptr_t third) {
  SBZ_SCOPED(CallSlot<kSlotOnPropertyChanged>(object_, id, value, third));
}
int32_t Effect::GetPropertyValue(int32_t id, void* buffer) {
  SBZ_SCOPED(CallSlot<kSlotGetPropertyValue>(object_, id, buffer));
}
int32_t Effect::GetPinFormat(int32_t pin, int32_t direction, PinFormat* format) {
  SBZ_SCOPED(CallSlot<kSlotGetPinFormat>(object_, pin, direction, format));
}
int32_t Effect::ReservedA() { SBZ_SCOPED(CallSlot<kSlotReservedA>(object_)); }
int32_t Effect::ReservedB(intptr_t a) { SBZ_SCOPED(CallSlot<kSlotReservedB>(object_, a)); }
int32_t Effect::ReservedC(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g) {
  SBZ_SCOPED(CallSlot<kSlotReservedC>(object_, a, b, c, d, e, f, g));
}
int32_t Effect::ReservedD(intptr_t a, intptr_t b) { SBZ_SCOPED(CallSlot<kSlotReservedD>(object_, a, b)); }
void Effect::ReservedE() { SBZ_SCOPED(CallSlot<kSlotReservedE>(object_)); }
void Effect::ReservedF() { SBZ_SCOPED(CallSlot<kSlotReservedF>(object_)); }
void Effect::OnSampleRateChanged(int32_t rate, int32_t second) {
  SBZ_SCOPED(CallSlot<kSlotOnSampleRateChanged>(object_, rate, second));
}
void Effect::OnFrameSizeChanged(int32_t frameSize, int32_t second) {
  SBZ_SCOPED(CallSlot<kSlotOnFrameSizeChanged>(object_, frameSize, second));
}
void Effect::ReservedG(intptr_t a, intptr_t b, intptr_t c) { SBZ_SCOPED(CallSlot<kSlotReservedG>(object_, a, b, c)); }
int32_t Effect::OnInputFormatChanged(int32_t pin, intptr_t second, PinFormat* format) {
  SBZ_SCOPED(CallSlot<kSlotOnInputFormatChanged>(object_, pin, second, format));
}
int32_t Effect::ReservedH(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g,
                          intptr_t h, intptr_t i, intptr_t j, intptr_t k) {
  SBZ_SCOPED(CallSlot<kSlotReservedH>(object_, a, b, c, d, e, f, g, h, i, j, k));
}
int32_t Effect::ReservedI(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  SBZ_SCOPED(CallSlot<kSlotReservedI>(object_, a, b, c, d));
}
void Effect::RegisterProperties() { SBZ_SCOPED(CallSlot<kSlotRegisterProperties>(object_)); }

#undef SBZ_SCOPED

}  // namespace host
