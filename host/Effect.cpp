#include "host/Effect.h"

#include <tuple>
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

template <int slot, class... A>
auto Effect::Call(A... args) {
  Scope scope(this);
  if constexpr (slot == kSlotDestroy) {
    // Destruction: no callback may come, and with bit 0 of flags the object is gone afterwards.
    const int32_t flags = std::get<0>(std::make_tuple(args...));
    destroying_ = true;
    QVEffect* r = CallSlot<slot>(object_, args...);
    destroying_ = false;
    if (flags & 1) object_ = nullptr;
    return r;
  } else {
    return CallSlot<slot>(object_, args...);
  }
}

#define SBZ_EXPAND(...) __VA_ARGS__
#define SBZ_OPERATION(Name, Result, Parameters, Arguments) \
  Result Effect::Name Parameters { return Call<kSlot##Name>(SBZ_EXPAND Arguments); }
#include "sdk/Operations.inc"
#undef SBZ_OPERATION
#undef SBZ_EXPAND

}  // namespace host
