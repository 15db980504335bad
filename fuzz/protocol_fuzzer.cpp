// A stateful fuzzer of the host protocol. Each input is a sequence of host actions (fuzz/Encoding.h) on
// up to four effects of the module, linked in on the allocation hooks so that refused allocations are
// one more kind of action. The host here is strict where a real host cannot see the effect's memory:
//
// - every pin block is a heap block of exactly the length last published for that pin (0 for a pin
//   announced by code 3 but not yet described by code 7), and the output pin array has exactly as many
//   entries as code 3 announced, so AddressSanitizer reports any access outside them;
// - the input block has exactly the length of the host's input format and must be unchanged afterwards;
// - every buffer lent to an operation has exactly the size the host contract gives it;
// - the host contract's fixed results and callback rules are checked on every call, and ProcessBlock
//   must not allocate;
// - after all effects are unloaded no block of the effect may be live.
//
// Armed callbacks (codes 3, 7, 27, 29) run the next action of the stream from inside the callback, on
// any effect that is not itself in the middle of a call that would be torn away: an effect is never
// destroyed from inside one of its own calls, which no effect could survive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "dsp/Memory.h"
#include "fuzz/Encoding.h"
#include "host/Effect.h"

// The heap of a real 32-bit host refuses huge blocks; so does this one, instead of reporting them. A
// small quarantine: the effect frees and reallocates its blocks within one input, and a large one only
// makes every allocation fault in fresh pages (a third of the run time).
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=32:detect_leaks=1:malloc_context_size=8:quarantine_size_mb=8";
}

namespace {

using host::CallSlot;

[[noreturn]] void Finding(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "FINDING: %s (%lld, %lld)\n", what, a, b);
  std::fflush(stderr);
  std::abort();
}

#define CHECK_OR_FINDING(cond, ...) \
  do {                              \
    if (!(cond)) Finding(__VA_ARGS__); \
  } while (0)

// Longest block this host hands over; longer published lengths keep it from calling ProcessBlock.
constexpr int32_t kMaxBlock = 512;  // still reaches the FIR's block convolution (512 samples per call)
constexpr int kMaxInstances = 4;
constexpr int kMaxDepth = 4;
constexpr int kMaxActions = 2000;
constexpr int32_t kMaxBands = 256;  // uniform tree of 8 stages

// Registered value sizes of the eight properties (what the host lends for each id).
int32_t ValueSize(int32_t id) {
  static const int32_t sizes[8] = {4, 4, 512, 4, 60, 1, 1024, 1024};
  return id >= 0 && id < 8 ? sizes[id] : -1;
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Int() {
    const uint8_t s = Byte();
    if (s < 0x40) return fuzzenc::kInteresting[s % fuzzenc::kInterestingCount];
    if (s < 0x80) return static_cast<int32_t>(s) - 0x50;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    int32_t r;
    std::memcpy(&r, &v, sizeof r);
    return r;
  }
  void Bytes(void* out, size_t n) {
    auto* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) o[i] = Byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A heap block of exactly n bytes (n may be 0), so that ASan bounds every access to it.
struct ExactBlock {
  explicit ExactBlock(size_t n) : size(n), p(static_cast<uint8_t*>(std::malloc(n))) {
    if (n && !p) Finding("host could not allocate its own block", static_cast<long long>(n));
  }
  ~ExactBlock() { std::free(p); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;
  size_t size;
  uint8_t* p;
};

struct Instance {
  QVEffect* object = nullptr;
  bool live = false;
  bool loading = false;    // LoadEffect in progress
  bool destroyed = false;  // slot 0 ran without freeing: only a freeing slot 0 may follow
  int busy = 0;            // calls of the host into this effect now in progress
  int32_t frameSize = 0;
  int32_t sampleRate = 0;
  PinFormat inputFormat{};  // the host's input pin format: code 8 answers it, code 6 replaces it
  int32_t announced = 0;    // last code 3
  std::vector<int32_t> published;  // per announced pin: length from code 7 since that code 3
  int32_t relayAnswer = 0;
  int32_t expectRelayCode = 0;  // the code a relay in progress must send, 0 when none
};

struct Arm {
  int32_t code = 0;
  int countdown = 0;  // callbacks of that code to let pass first
};

class Host {
 public:
  explicit Host(Reader& in) : in_(in) {}
  ~Host() { Finish(); }

  void Run() {
    while (!in_.done() && actions_ < kMaxActions) RunAction();
  }

  static int32_t Callback(QVEffect* effect, int32_t code, intptr_t a, intptr_t b) {
    return current_->OnCallback(effect, code, a, b);
  }

  static Host* current_;

 private:
  // --- the host's side of the callback ---

  int32_t OnCallback(QVEffect* effect, int32_t code, intptr_t a, intptr_t b) {
    CHECK_OR_FINDING(!stack_.empty(), "callback outside any host call", code);
    Instance& self = inst_[stack_.back()];
    CHECK_OR_FINDING(!destroying_, "callback during destruction", code);
    if (self.loading && !self.object) self.object = effect;
    CHECK_OR_FINDING(effect == self.object, "callback names another effect than the one called", code);
    void* record = reinterpret_cast<void*>(b);
    int32_t answer = 0;
    if (trace_) std::fprintf(stderr, "%*s  callback %d (%ld, %ld) from effect %d\n", 2 * depth_, "", code,
                             static_cast<long>(a), code == 29 || code == 3 || code == 7 ? static_cast<long>(b) : 0L,
                             stack_.back());
    switch (code) {
      case kHostGetSetting:
        CHECK_OR_FINDING(self.loading, "code 11 outside construction", a);
        CHECK_OR_FINDING((a == 0 || a == 1) && b == 1, "code 11 arguments", a, b);
        answer = a == 0 ? self.frameSize : self.sampleRate;
        break;
      case kHostGetInputFormat:
        CHECK_OR_FINDING(a == 0 && record, "code 8 arguments", a, b);
        std::memcpy(record, &self.inputFormat, sizeof(PinFormat));
        break;
      case kHostSetInputFormat:
        CHECK_OR_FINDING(a == 0 && record, "code 6 arguments", a, b);
        std::memcpy(&self.inputFormat, record, sizeof(PinFormat));
        break;
      case kHostOutputPinCount:
        CHECK_OR_FINDING(b == 0 && a >= 1 && a <= kMaxBands, "code 3 announces an impossible pin count", a, b);
        self.announced = static_cast<int32_t>(a);
        self.published.assign(static_cast<size_t>(a), 0);
        break;
      case kHostSetOutputFormat: {
        CHECK_OR_FINDING(record, "code 7 without a record", a);
        CHECK_OR_FINDING(a >= 0 && a < self.announced, "code 7 for a pin not announced", a, self.announced);
        PinFormat f;
        std::memcpy(&f, record, sizeof f);
        CHECK_OR_FINDING(f.formatFlags == kOutputPinFlags && f.byteFlag == 1 && f.length == f.length2,
                         "code 7 record", f.formatFlags, f.length);
        CHECK_OR_FINDING(f.length >= 0, "code 7 negative length", f.length);
        self.published[static_cast<size_t>(a)] = f.length;
        break;
      }
      case kHostRegisterProperty:
        CHECK_OR_FINDING(record && (a == 0 || a == 1), "code 27 arguments", a, b);
        ReadDescriptor(static_cast<const PropertyDescriptor*>(record), a);
        break;
      case kHostPropertyChanged:
        CHECK_OR_FINDING(a >= 0 && a <= 7 && b == 0, "code 29 arguments", a, b);
        break;
      case kHostRelayA:
      case kHostRelayB:
        CHECK_OR_FINDING(code == self.expectRelayCode && a == 0 && b == 0, "relay code", code, self.expectRelayCode);
        self.expectRelayCode = 0;
        answer = self.relayAnswer;
        break;
      default:
        Finding("callback code the effect never sends", code);
    }
    for (Arm& arm : arms_) {
      if (arm.code != code) continue;
      if (arm.countdown-- > 0) continue;
      arm.code = 0;
      if (depth_ < kMaxDepth && !in_.done()) {
        ++depth_;
        RunAction();
        --depth_;
      }
      break;
    }
    return answer;
  }

  // Reads every byte the host may read of a registration: the descriptor, its choice record and items,
  // and the value cell of each item, which must lie inside the effect object.
  void ReadDescriptor(const PropertyDescriptor* d, intptr_t editable) {
    PropertyDescriptor copy;
    std::memcpy(&copy, d, sizeof copy);
    CHECK_OR_FINDING(std::memchr(copy.name, 0, kLabelBytes) != nullptr, "descriptor name unterminated");
    CHECK_OR_FINDING(copy.editable == editable, "code 27 first argument differs from editable", editable);
    CHECK_OR_FINDING(copy.propertyId >= 0 && copy.propertyId < 8, "descriptor id", copy.propertyId);
    CHECK_OR_FINDING(copy.valueSize == ValueSize(copy.propertyId), "descriptor valueSize", copy.propertyId,
                     copy.valueSize);
    if (!copy.choices) return;
    int32_t kind;
    std::memcpy(&kind, copy.choices, sizeof kind);
    if (kind == kChoiceKindSwitch) {
      SwitchLabels s;
      std::memcpy(&s, copy.choices, sizeof s);
      CHECK_OR_FINDING(std::memchr(s.onLabel, 0, kLabelBytes) && std::memchr(s.offLabel, 0, kLabelBytes),
                       "switch labels unterminated");
      return;
    }
    CHECK_OR_FINDING(kind == kChoiceKindList, "choice record kind", kind);
    ChoiceList list;
    std::memcpy(&list, copy.choices, sizeof list);
    CHECK_OR_FINDING(list.itemCount > 0 && list.itemCount <= 16 && list.items, "choice list", list.itemCount);
    const auto* object = reinterpret_cast<const uint8_t*>(inst_[stack_.back()].object);
    for (int32_t i = 0; i < list.itemCount; ++i) {
      ChoiceItem item;
      std::memcpy(&item, &list.items[i], sizeof item);
      CHECK_OR_FINDING(std::memchr(item.name, 0, kLabelBytes) != nullptr, "choice item name unterminated", i);
      const auto* cell = reinterpret_cast<const uint8_t*>(item.valueCell);
      CHECK_OR_FINDING(cell >= object + sizeof(QVEffect) && cell < object + 4096, "value cell outside the effect", i);
      volatile int32_t value = *item.valueCell;
      (void)value;
    }
  }

  // --- actions ---

  // An instance index from a byte; -1 when none is usable for a call now.
  int Pick(uint8_t byte, bool forDestruction = false) {
    for (int k = 0; k < kMaxInstances; ++k) {
      const int i = (byte + k) % kMaxInstances;
      const Instance& x = inst_[i];
      if (!x.live) continue;
      if (!x.object) continue;  // construction has not called back yet
      if (forDestruction ? x.busy == 0 : !x.destroyed) return i;
    }
    return -1;
  }

  struct Call {
    Call(Host& h, int i) : h(h) {
      h.stack_.push_back(i);
      ++h.inst_[i].busy;
    }
    ~Call() {
      --h.inst_[h.stack_.back()].busy;
      h.stack_.pop_back();
    }
    Host& h;
  };

  void RunAction() {
    ++actions_;
    const uint8_t op = in_.Byte() % fuzzenc::kActionCount;
    if (trace_) std::fprintf(stderr, "%*saction %d\n", 2 * depth_, "", op);
    switch (op) {
      case fuzzenc::kLoad: Load(); break;
      case fuzzenc::kUnload: {
        const int i = Pick(in_.Byte(), true);
        if (i >= 0) Unload(i);
        break;
      }
      case fuzzenc::kUnloadNull:
        CHECK_OR_FINDING(UnLoadEffect(nullptr) == 1, "UnLoadEffect(null) result");
        break;
      case fuzzenc::kDefProps: RunDefProps(in_.Byte() & 1); break;
      case fuzzenc::kDestroySlot: {
        const int i = Pick(in_.Byte(), true);
        const int32_t flags = in_.Int();
        if (i >= 0) DestroySlot(i, flags);
        break;
      }
      case fuzzenc::kFault: {
        const uint8_t mode = in_.Byte() % 3;
        const long long k = in_.Byte() + 1;
        sbz::FailAllocationAt(mode == 1 ? k : 0);
        sbz::FailAllocationsFrom(mode == 2 ? k : 0);
        break;
      }
      case fuzzenc::kArm: {
        const int32_t code = fuzzenc::kArmCodes[in_.Byte() % 4];
        const int countdown = in_.Byte() % 16;
        for (Arm& arm : arms_)
          if (arm.code == 0) {
            arm = {code, countdown};
            break;
          }
        break;
      }
      default: {
        // Without an instance to act on, the action's arguments are read as the actions that follow.
        const int i = Pick(in_.Byte());
        if (i >= 0) EffectAction(op, i);
      }
    }
  }

  void Load() {
    const int32_t frame = in_.Int(), rate = in_.Int(), a = in_.Int(), b = in_.Int(), flags = in_.Int();
    int slot = -1;
    for (int k = 0; k < kMaxInstances; ++k)
      if (!inst_[k].live) {
        slot = k;
        break;
      }
    if (slot < 0) return;
    Instance& x = inst_[slot];
    x = Instance{};
    x.frameSize = frame;
    x.sampleRate = rate;
    std::memset(&x.inputFormat, 0, sizeof x.inputFormat);
    x.inputFormat.formatFlags = flags;
    x.inputFormat.byteFlag = 1;
    x.inputFormat.length = x.inputFormat.length2 = frame;
    x.live = true;  // reserved while loading, so nested loads pick another slot
    QVEffect* object;
    {
      Call call(*this, slot);
      x.loading = true;
      object = LoadEffect(&Host::Callback, a, b);
      x.loading = false;
    }
    if (!object) {
      CHECK_OR_FINDING(x.object == nullptr, "LoadEffect returned null after calling the host");
      x.live = false;
      return;
    }
    CHECK_OR_FINDING(x.object == nullptr || x.object == object, "construction called back with another address");
    x.object = object;
    const QVEffectBase base = ReadBasePart(object);
    CHECK_OR_FINDING(base.hostValueA == a && base.hostValueB == b && base.baseWordC == 2 &&
                         base.hostCallback == &Host::Callback,
                     "base part after construction");
  }

  void Unload(int i) {
    Instance& x = inst_[i];
    {
      Call call(*this, i);
      destroying_ = true;
      const int32_t r = x.destroyed ? (CallSlot<kSlotDestroy>(x.object, int32_t{1}), 1) : UnLoadEffect(x.object);
      destroying_ = false;
      CHECK_OR_FINDING(r == 1, "UnLoadEffect result", r);
    }
    x = Instance{};
  }

  void DestroySlot(int i, int32_t flags) {
    Instance& x = inst_[i];
    QVEffect* r;
    {
      Call call(*this, i);
      destroying_ = true;
      r = CallSlot<kSlotDestroy>(x.object, flags);
      destroying_ = false;
    }
    CHECK_OR_FINDING(r == x.object, "destruction result", flags);
    if (flags & 1) x = Instance{};
    else x.destroyed = true;
  }

  void RunDefProps(bool withRecord) {
    ExactBlock name(12);
    ExactBlock number(4);
    ExactBlock props(sizeof(DefProps));
    std::memset(props.p, 0xA5, props.size);
    QVORVSDefProps(reinterpret_cast<char*>(name.p), reinterpret_cast<int32_t*>(number.p),
                   withRecord ? reinterpret_cast<DefProps*>(props.p) : nullptr);
    CHECK_OR_FINDING(std::memcmp(name.p, "Subbandizer", 12) == 0, "QVORVSDefProps name");
    int32_t n;
    std::memcpy(&n, number.p, 4);
    CHECK_OR_FINDING(n == 75, "QVORVSDefProps number", n);
    DefProps d;
    std::memcpy(&d, props.p, sizeof d);
    if (withRecord)
      CHECK_OR_FINDING(d.inputPinCount == 1 && d.outputPinCount == 5 && d.word12 == 7 && d.word16 == 1 &&
                           static_cast<uint32_t>(d.word8) == 0xA5A5A5A5u,
                       "DefProps words");
  }

  void EffectAction(uint8_t op, int i) {
    Instance& x = inst_[i];
    QVEffect* o = x.object;
    switch (op) {
      case fuzzenc::kGetEffectName: {
        ExactBlock name(12);
        Call call(*this, i);
        CallSlot<kSlotGetEffectName>(o, reinterpret_cast<char*>(name.p));
        CHECK_OR_FINDING(std::memcmp(name.p, "Subbandizer", 12) == 0, "GetEffectName");
        break;
      }
      case fuzzenc::kStart: {
        Call call(*this, i);
        CallSlot<kSlotStartProcessing>(o);
        break;
      }
      case fuzzenc::kProcess: Process(i); break;
      case fuzzenc::kStop: {
        Call call(*this, i);
        CallSlot<kSlotStopProcessing>(o);
        break;
      }
      case fuzzenc::kGetPinName: {
        const int32_t pin = in_.Int(), direction = in_.Int();
        ExactBlock name(64);
        std::memset(name.p, 0x5A, name.size);
        bool r;
        {
          Call call(*this, i);
          r = CallSlot<kSlotGetPinName>(o, pin, direction, reinterpret_cast<char*>(name.p));
        }
        CHECK_OR_FINDING(r, "GetPinName result", pin, direction);
        const void* end = std::memchr(name.p, 0, name.size);
        CHECK_OR_FINDING(end || name.p[0] == 0x5A, "GetPinName text unterminated", pin, direction);
        break;
      }
      case fuzzenc::kRelay: Relay(i); break;
      case fuzzenc::kPropertyChanged: PropertyChanged(i); break;
      case fuzzenc::kGetPropertyValue: GetPropertyValue(i); break;
      case fuzzenc::kGetPinFormat: {
        const int32_t pin = in_.Int(), direction = in_.Int();
        ExactBlock f(sizeof(PinFormat));
        std::memset(f.p, 0x3C, f.size);
        int32_t r;
        {
          Call call(*this, i);
          r = CallSlot<kSlotGetPinFormat>(o, pin, direction, reinterpret_cast<PinFormat*>(f.p));
        }
        if (direction != 0 && direction != 1) {
          CHECK_OR_FINDING(r == -1, "GetPinFormat result for another direction", direction, r);
          for (size_t k = 0; k < f.size; ++k) CHECK_OR_FINDING(f.p[k] == 0x3C, "GetPinFormat wrote for another direction");
        } else {
          CHECK_OR_FINDING(r == direction, "GetPinFormat result", direction, r);
        }
        break;
      }
      case fuzzenc::kReserved: Reserved(i); break;
      case fuzzenc::kSampleRate: {
        const int32_t rate = in_.Int(), second = in_.Int();
        Call call(*this, i);
        CallSlot<kSlotOnSampleRateChanged>(o, rate, second);
        break;
      }
      case fuzzenc::kFrameSize: {
        const int32_t frame = in_.Int(), second = in_.Int() & 3;
        // The host changes its own frame first; an input format that follows the frame follows it.
        if (second == 1 && frame != x.frameSize) {
          x.frameSize = frame;
          if (x.inputFormat.formatFlags & kPinFlagFollowsFrame) x.inputFormat.length = x.inputFormat.length2 = frame;
        }
        Call call(*this, i);
        CallSlot<kSlotOnFrameSizeChanged>(o, frame, second);
        break;
      }
      case fuzzenc::kInputFormat: {
        const int32_t pin = in_.Int() & 1, second = in_.Int();
        ExactBlock f(sizeof(PinFormat));
        FillFormat(f.p);
        Call call(*this, i);
        const int32_t r = CallSlot<kSlotOnInputFormatChanged>(o, pin, second, reinterpret_cast<PinFormat*>(f.p));
        CHECK_OR_FINDING(r == 0, "OnInputFormatChanged result", r);
        break;
      }
      case fuzzenc::kRegister: {
        Call call(*this, i);
        CallSlot<kSlotRegisterProperties>(o);
        break;
      }
      default: break;
    }
  }

  // A PinFormat from the stream: flags and length, two free words; the rest zero.
  void FillFormat(uint8_t* p) {
    PinFormat f;
    std::memset(&f, 0, sizeof f);
    f.formatFlags = in_.Int();
    f.length = in_.Int();
    f.length2 = f.length;
    in_.Bytes(&f.word0, 4);
    in_.Bytes(&f.words20[0], 4);
    std::memcpy(p, &f, sizeof f);
  }

  void Process(int i) {
    Instance& x = inst_[i];
    const uint8_t fill = in_.Byte();
    const int32_t value = in_.Int();
    const int32_t third = in_.Int();
    const int32_t inLength = x.inputFormat.length < 0 ? 0 : x.inputFormat.length;
    if (inLength > kMaxBlock) return;
    for (int32_t len : x.published)
      if (len > kMaxBlock) return;

    // Input pin 0 only, exactly its length, filled from the stream's choice.
    ExactBlock input(static_cast<size_t>(inLength) * sizeof(double));
    auto* in = reinterpret_cast<double*>(input.p);
    uint32_t seed = static_cast<uint32_t>(value) | 1u;
    for (int32_t n = 0; n < inLength; ++n) {
      double v = 0;
      switch (fill % 5) {
        case 0: v = 0; break;
        case 1: v = value / 65536.0; break;
        case 2:
          seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
          v = (static_cast<int32_t>(seed) / 2147483648.0);
          break;
        case 3: v = n == 0 ? 1.0 : 0.0; break;
        case 4: {  // raw bit patterns: NaN, infinities, subnormals
          seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
          const uint64_t bits = (static_cast<uint64_t>(seed) << 32) | (seed * 2654435761u);
          std::memcpy(&v, &bits, sizeof v);
          break;
        }
      }
      in[n] = v;
    }
    std::vector<uint8_t> before(input.p, input.p + input.size);
    double* inCell = in;
    ExactBlock inPins(sizeof(double* const*));
    double* const* inEntry = &inCell;
    std::memcpy(inPins.p, &inEntry, sizeof inEntry);

    // Output pins: exactly the announced count, each exactly its published length.
    const size_t count = static_cast<size_t>(x.announced);
    std::vector<std::unique_ptr<ExactBlock>> blocks;
    std::vector<double*> cells(count);
    std::vector<double* const*> entries(count);
    for (size_t k = 0; k < count; ++k) {
      blocks.push_back(std::make_unique<ExactBlock>(static_cast<size_t>(x.published[k]) * sizeof(double)));
      cells[k] = reinterpret_cast<double*>(blocks.back()->p);
      entries[k] = &cells[k];
    }
    ExactBlock outPins(count * sizeof(double* const*));
    if (count) std::memcpy(outPins.p, entries.data(), count * sizeof(double* const*));

    int32_t r;
    const long long allocationsBefore = sbz::GetAllocStats().calls;
    {
      Call call(*this, i);
      r = CallSlot<kSlotProcessBlock>(x.object, reinterpret_cast<Pins>(inPins.p), reinterpret_cast<Pins>(outPins.p),
                                      static_cast<W>(third));
    }
    CHECK_OR_FINDING(r == 1, "ProcessBlock result", r);
    // ProcessBlock calls no host callback, so nothing nested can have allocated in between.
    CHECK_OR_FINDING(sbz::GetAllocStats().calls == allocationsBefore, "ProcessBlock allocated");
    CHECK_OR_FINDING(input.size == 0 || std::memcmp(before.data(), input.p, input.size) == 0,
                     "ProcessBlock wrote the input block");
  }

  void Relay(int i) {
    Instance& x = inst_[i];
    const int which = in_.Byte() % 4;
    const intptr_t a = in_.Int(), b = in_.Int();
    x.relayAnswer = in_.Int();
    // A PlugIn relays C to A (code 129) and D to B (code 130); it never sends codes 2 or 3 from a relay.
    x.expectRelayCode = (which == 0 || which == 2) ? kHostRelayA : kHostRelayB;
    int32_t r;
    {
      Call call(*this, i);
      switch (which) {
        case 0: r = CallSlot<kSlotRelayToHostA>(x.object); break;
        case 1: r = CallSlot<kSlotRelayToHostB>(x.object); break;
        case 2: r = CallSlot<kSlotRelayToHostC>(x.object, a, b); break;
        default: r = CallSlot<kSlotRelayToHostD>(x.object, a, b); break;
      }
    }
    CHECK_OR_FINDING(x.expectRelayCode == 0, "relay did not reach the host", which);
    CHECK_OR_FINDING(r == x.relayAnswer, "relay result differs from the host's answer", which, r);
  }

  int32_t PropertyId() {
    const uint8_t s = in_.Byte();
    return s < 0x80 ? s % 10 : in_.Int();
  }

  void PropertyChanged(int i) {
    const int32_t id = PropertyId();
    int32_t size = ValueSize(id);
    if (size < 0) size = in_.Byte() % 32;
    ExactBlock value(static_cast<size_t>(size));
    std::memset(value.p, 0, value.size);
    if (id == 0 || id == 1 || id == 3) {
      const int32_t v = in_.Int();
      std::memcpy(value.p, &v, 4);
    } else if (id == 5) {
      value.p[0] = in_.Byte();
    } else if (id == 4) {
      FillFormat(value.p);
    } else {
      in_.Bytes(value.p, value.size < 8 ? value.size : 8);
    }
    const int32_t third = in_.Int();
    Call call(*this, i);
    CallSlot<kSlotOnPropertyChanged>(inst_[i].object, id, static_cast<const void*>(value.p), static_cast<W>(third));
  }

  void GetPropertyValue(int i) {
    const int32_t id = PropertyId();
    int32_t size = ValueSize(id);
    const bool known = size >= 0;
    if (!known) size = 16;
    ExactBlock buffer(static_cast<size_t>(size));
    std::memset(buffer.p, 0x77, buffer.size);
    int32_t r;
    {
      Call call(*this, i);
      r = CallSlot<kSlotGetPropertyValue>(inst_[i].object, id, static_cast<void*>(buffer.p));
    }
    CHECK_OR_FINDING(r == 0, "GetPropertyValue result", id, r);
    if (!known) {
      for (size_t k = 0; k < buffer.size; ++k) CHECK_OR_FINDING(buffer.p[k] == 0x77, "GetPropertyValue wrote for an unknown id", id);
    } else if (id == 2 || id == 6 || id == 7) {
      CHECK_OR_FINDING(std::memchr(buffer.p, 0, buffer.size) != nullptr, "property text unterminated", id);
    }
  }

  void Reserved(int i) {
    const int which = in_.Byte() % 9;
    W v[11];
    for (W& w : v) w = in_.Int();
    QVEffect* o = inst_[i].object;
    Call call(*this, i);
    switch (which) {
      case 0: CHECK_OR_FINDING(CallSlot<kSlotReservedA>(o) == 0, "ReservedA"); break;
      case 1: CHECK_OR_FINDING(CallSlot<kSlotReservedB>(o, v[0]) == 0, "ReservedB"); break;
      case 2:
        CHECK_OR_FINDING(CallSlot<kSlotReservedC>(o, v[0], v[1], v[2], v[3], v[4], v[5], v[6]) == 1, "ReservedC");
        break;
      case 3: CHECK_OR_FINDING(CallSlot<kSlotReservedD>(o, v[0], v[1]) == 1, "ReservedD"); break;
      case 4: CallSlot<kSlotReservedE>(o); break;
      case 5: CallSlot<kSlotReservedF>(o); break;
      case 6: CallSlot<kSlotReservedG>(o, v[0], v[1], v[2]); break;
      case 7:
        CHECK_OR_FINDING(CallSlot<kSlotReservedH>(o, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]) == 0,
                         "ReservedH");
        break;
      default: CHECK_OR_FINDING(CallSlot<kSlotReservedI>(o, v[0], v[1], v[2], v[3]) == 0, "ReservedI"); break;
    }
  }

  // Every effect goes; then nothing of theirs may be left on the heap.
  void Finish() {
    sbz::FailAllocationAt(0);
    sbz::FailAllocationsFrom(0);
    for (int k = 0; k < kMaxInstances; ++k)
      if (inst_[k].live) Unload(k);
    const sbz::AllocStats stats = sbz::GetAllocStats();
    CHECK_OR_FINDING(stats.liveBlocks == 0 && stats.liveBytes == 0, "effect memory left after unloading",
                     stats.liveBlocks, stats.liveBytes);
  }

  Reader& in_;
  Instance inst_[kMaxInstances];
  std::vector<int> stack_;  // instances whose calls are in progress, innermost last
  Arm arms_[4];
  bool destroying_ = false;
  int depth_ = 0;
  int actions_ = 0;
  // SBZ_FUZZ_TRACE=1 prints every action and callback: for reading a reproducer.
  const bool trace_ = std::getenv("SBZ_FUZZ_TRACE") != nullptr;
};

Host* Host::current_ = nullptr;

}  // namespace

// The effect's heap refuses blocks above this, as a small one would. Without it most of the run time goes
// into zero-filling work buffers for frame sizes of millions of samples that no block of this host
// (kMaxBlock) can reach; with it those runs take the refused-allocation path, which is fuzzed as well.
constexpr std::size_t kEffectHeapBlock = 128 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sbz::ResetAllocStats();
  sbz::FailAllocationsAbove(kEffectHeapBlock);
  Reader reader(data, size);
  {
    Host host(reader);
    Host::current_ = &host;
    host.Run();
  }
  Host::current_ = nullptr;
  return 0;
}
