#pragma once
// The part of the VST 3 plug-in interface the plug-ins of this project use, declared from the format's
// published definitions: each interface's methods in their vtable order, the interface IDs, the records'
// layouts (pinned below by static_asserts) and the constants. Nothing else of the format is declared.
//
// Calling convention: every method is __stdcall on Windows (which x86-64 ignores: it has one convention)
// and the platform's default elsewhere. Interfaces are C++ classes of pure virtual methods with single
// inheritance from FUnknown, so that the vtable layout is the one every host expects.
//
// Records are laid out with the platforms' natural alignment, which is what the format prescribes for
// x86-64 (8-byte packing on Windows, the default elsewhere: the same here, as no member is wider than 8).
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define SBZ_VST3_API __stdcall
#define SBZ_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define SBZ_VST3_API
#define SBZ_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using char16 = char16_t;
using TUID = char[16];  // an interface or class ID: 16 bytes, laid out by MakeTuid
using FIDString = const char*;  // points at a TUID where an ID is passed this way
using ParamID = uint32_t;
using ParamValue = double;  // a parameter's normalized value, 0..1
using SpeakerArrangement = uint64_t;  // one bit per speaker
using String128 = char16[128];  // a NUL-terminated UTF-16 string
using Sample32 = float;
using Sample64 = double;

// Result codes. Windows uses COM's HRESULT values, the other platforms small integers.
#if defined(_WIN32)
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002L);
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057L);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001L);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005L);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFL);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000EL);
#else
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;
#endif

// An ID is written as four 32-bit words. Windows stores it as a COM GUID (the first word little-endian,
// the next two 16-bit halves of the second word little-endian, then the last eight bytes in order); the
// other platforms store all sixteen bytes in the order written.
struct Uid {
  uint8_t bytes[16];
  bool Is(const char* other) const {
    for (int i = 0; i < 16; ++i)
      if (static_cast<uint8_t>(other[i]) != bytes[i]) return false;
    return true;
  }
  void CopyTo(char* to) const {
    for (int i = 0; i < 16; ++i) to[i] = static_cast<char>(bytes[i]);
  }
  const char* data() const { return reinterpret_cast<const char*>(bytes); }
};
constexpr uint8_t Byte(uint32_t word, int shift) { return static_cast<uint8_t>((word >> shift) & 0xFF); }
constexpr Uid MakeUid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
#if defined(_WIN32)
  return {{Byte(l1, 0), Byte(l1, 8), Byte(l1, 16), Byte(l1, 24), Byte(l2, 16), Byte(l2, 24), Byte(l2, 0),
           Byte(l2, 8), Byte(l3, 24), Byte(l3, 16), Byte(l3, 8), Byte(l3, 0), Byte(l4, 24), Byte(l4, 16),
           Byte(l4, 8), Byte(l4, 0)}};
#else
  return {{Byte(l1, 24), Byte(l1, 16), Byte(l1, 8), Byte(l1, 0), Byte(l2, 24), Byte(l2, 16), Byte(l2, 8),
           Byte(l2, 0), Byte(l3, 24), Byte(l3, 16), Byte(l3, 8), Byte(l3, 0), Byte(l4, 24), Byte(l4, 16),
           Byte(l4, 8), Byte(l4, 0)}};
#endif
}

// Interface IDs.
constexpr Uid kFUnknownIid = MakeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
constexpr Uid kIPluginFactoryIid = MakeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
constexpr Uid kIPluginFactory2Iid = MakeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
constexpr Uid kIPluginFactory3Iid = MakeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
constexpr Uid kIPluginBaseIid = MakeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
constexpr Uid kIComponentIid = MakeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
constexpr Uid kIAudioProcessorIid = MakeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
constexpr Uid kIEditControllerIid = MakeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
constexpr Uid kIComponentHandlerIid = MakeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
constexpr Uid kIBStreamIid = MakeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
constexpr Uid kIParameterChangesIid = MakeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
constexpr Uid kIParamValueQueueIid = MakeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

// ---- the base interface ------------------------------------------------------------------------------

class FUnknown {
 public:
  // The object as the interface `iid` in *obj (with a reference added), or kNoInterface and null.
  virtual tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32_t SBZ_VST3_API addRef() = 0;   // the new reference count
  virtual uint32_t SBZ_VST3_API release() = 0;  // the new count; the object is gone at 0
};

// ---- the module's factory ------------------------------------------------------------------------------

struct PFactoryInfo {
  enum : int32_t { kNoFlags = 0, kClassesDiscardable = 1 << 0, kLicenseCheck = 1 << 1,
                   kComponentNonDiscardable = 1 << 3, kUnicode = 1 << 4 };
  char vendor[64];
  char url[256];
  char email[128];
  int32_t flags;
};

struct PClassInfo {
  enum : int32_t { kManyInstances = 0x7FFFFFFF };
  TUID cid;
  int32_t cardinality;
  char category[32];  // "Audio Module Class" (a processor) or "Component Controller Class"
  char name[64];
};

struct PClassInfo2 {
  TUID cid;
  int32_t cardinality;
  char category[32];
  char name[64];
  uint32_t classFlags;     // kDistributable 1, kSimpleModeSupported 2
  char subCategories[128];  // "Fx|Analyzer": '|'-separated
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

struct PClassInfoW {
  TUID cid;
  int32_t cardinality;
  char category[32];
  char16 name[64];
  uint32_t classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult SBZ_VST3_API getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32_t SBZ_VST3_API countClasses() = 0;
  virtual tresult SBZ_VST3_API getClassInfo(int32_t index, PClassInfo* info) = 0;
  // A new object of class cid as interface iid in *obj (one reference, the caller's).
  virtual tresult SBZ_VST3_API createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};
class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult SBZ_VST3_API getClassInfo2(int32_t index, PClassInfo2* info) = 0;
};
class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult SBZ_VST3_API getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
  virtual tresult SBZ_VST3_API setHostContext(FUnknown* context) = 0;
};

// ---- streams (the host's; state is written to and read from them) ---------------------------------------

class IBStream : public FUnknown {
 public:
  enum : int32_t { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
  virtual tresult SBZ_VST3_API read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
  virtual tresult SBZ_VST3_API write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
  virtual tresult SBZ_VST3_API seek(int64_t pos, int32_t mode, int64_t* result) = 0;
  virtual tresult SBZ_VST3_API tell(int64_t* pos) = 0;
};

// ---- the component (the processing side) ---------------------------------------------------------------

class IPluginBase : public FUnknown {
 public:
  virtual tresult SBZ_VST3_API initialize(FUnknown* context) = 0;  // context: the host's application object
  virtual tresult SBZ_VST3_API terminate() = 0;
};

enum MediaType : int32_t { kAudio = 0, kEvent = 1 };
enum BusDirection : int32_t { kInput = 0, kOutput = 1 };
enum BusType : int32_t { kMain = 0, kAux = 1 };
enum BusFlags : uint32_t { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
enum IoMode : int32_t { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

struct BusInfo {
  int32_t mediaType;  // MediaType
  int32_t direction;  // BusDirection
  int32_t channelCount;
  String128 name;
  int32_t busType;  // BusType
  uint32_t flags;   // BusFlags
};

struct RoutingInfo {
  int32_t mediaType;
  int32_t busIndex;
  int32_t channel;
};

class IComponent : public IPluginBase {
 public:
  virtual tresult SBZ_VST3_API getControllerClassId(TUID classId) = 0;
  virtual tresult SBZ_VST3_API setIoMode(int32_t mode) = 0;
  virtual int32_t SBZ_VST3_API getBusCount(int32_t type, int32_t dir) = 0;
  virtual tresult SBZ_VST3_API getBusInfo(int32_t type, int32_t dir, int32_t index, BusInfo& bus) = 0;
  virtual tresult SBZ_VST3_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult SBZ_VST3_API activateBus(int32_t type, int32_t dir, int32_t index, TBool state) = 0;
  virtual tresult SBZ_VST3_API setActive(TBool state) = 0;
  virtual tresult SBZ_VST3_API setState(IBStream* state) = 0;
  virtual tresult SBZ_VST3_API getState(IBStream* state) = 0;
};

// Speakers and the arrangements the plug-ins take.
constexpr SpeakerArrangement kSpeakerL = 1 << 0;
constexpr SpeakerArrangement kSpeakerR = 1 << 1;
constexpr SpeakerArrangement kSpeakerM = 1 << 19;
constexpr SpeakerArrangement kMono = kSpeakerM;
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

enum ProcessMode : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSize : int32_t { kSample32 = 0, kSample64 = 1 };

struct ProcessSetup {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t maxSamplesPerBlock;
  double sampleRate;
};

// One bus's channels for one process call.
struct AudioBusBuffers {
  int32_t numChannels;
  uint64_t silenceFlags;  // bit c: channel c is all zeros
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID SBZ_VST3_API getParameterId() = 0;
  virtual int32_t SBZ_VST3_API getPointCount() = 0;
  // Point `index` (in ascending sample offset): the value from that offset on.
  virtual tresult SBZ_VST3_API getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
  virtual tresult SBZ_VST3_API addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) = 0;
};

class IParameterChanges : public FUnknown {
 public:
  virtual int32_t SBZ_VST3_API getParameterCount() = 0;
  virtual IParamValueQueue* SBZ_VST3_API getParameterData(int32_t index) = 0;
  // The queue of parameter id (made when there is none); index: its position. Null when full.
  virtual IParamValueQueue* SBZ_VST3_API addParameterData(const ParamID& id, int32_t& index) = 0;
};

class IEventList;      // not used: the plug-ins take no events
struct ProcessContext;  // not used: the plug-ins need no transport

struct ProcessData {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t numSamples;
  int32_t numInputs;   // entries of inputs
  int32_t numOutputs;  // entries of outputs
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;   // may be null
  IParameterChanges* outputParameterChanges;  // may be null
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
 public:
  virtual tresult SBZ_VST3_API setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,
                                                  SpeakerArrangement* outputs, int32_t numOuts) = 0;
  virtual tresult SBZ_VST3_API getBusArrangement(int32_t dir, int32_t index, SpeakerArrangement& arr) = 0;
  virtual tresult SBZ_VST3_API canProcessSampleSize(int32_t symbolicSampleSize) = 0;
  virtual uint32_t SBZ_VST3_API getLatencySamples() = 0;
  virtual tresult SBZ_VST3_API setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult SBZ_VST3_API setProcessing(TBool state) = 0;
  virtual tresult SBZ_VST3_API process(ProcessData& data) = 0;
  virtual uint32_t SBZ_VST3_API getTailSamples() = 0;
};

// ---- the edit controller (the parameters' side) ---------------------------------------------------------

struct ParameterInfo {
  enum : int32_t { kNoFlags = 0, kCanAutomate = 1 << 0, kIsReadOnly = 1 << 1, kIsWrapAround = 1 << 2,
                   kIsList = 1 << 3, kIsHidden = 1 << 4, kIsProgramChange = 1 << 15, kIsBypass = 1 << 16 };
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32_t stepCount;  // 0: continuous; n: n + 1 values
  ParamValue defaultNormalizedValue;
  int32_t unitId;  // 0: the root unit
  int32_t flags;
};

enum RestartFlags : int32_t { kReloadComponent = 1 << 0, kIoChanged = 1 << 1, kParamValuesChanged = 1 << 2,
                              kLatencyChanged = 1 << 3, kParamTitlesChanged = 1 << 4 };

class IComponentHandler : public FUnknown {
 public:
  virtual tresult SBZ_VST3_API beginEdit(ParamID id) = 0;
  virtual tresult SBZ_VST3_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult SBZ_VST3_API endEdit(ParamID id) = 0;
  virtual tresult SBZ_VST3_API restartComponent(int32_t flags) = 0;  // RestartFlags
};

class IPlugView;  // not used: the plug-ins have no editor of their own

class IEditController : public IPluginBase {
 public:
  virtual tresult SBZ_VST3_API setComponentState(IBStream* state) = 0;
  virtual tresult SBZ_VST3_API setState(IBStream* state) = 0;
  virtual tresult SBZ_VST3_API getState(IBStream* state) = 0;
  virtual int32_t SBZ_VST3_API getParameterCount() = 0;
  virtual tresult SBZ_VST3_API getParameterInfo(int32_t paramIndex, ParameterInfo& info) = 0;
  virtual tresult SBZ_VST3_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
  virtual tresult SBZ_VST3_API getParamValueByString(ParamID id, char16* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue SBZ_VST3_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue SBZ_VST3_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue SBZ_VST3_API getParamNormalized(ParamID id) = 0;
  virtual tresult SBZ_VST3_API setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult SBZ_VST3_API setComponentHandler(IComponentHandler* handler) = 0;
  virtual IPlugView* SBZ_VST3_API createView(FIDString name) = 0;
};

// The module's exports: GetPluginFactory everywhere; ModuleEntry(void* handle) and ModuleExit() on Linux,
// InitDll() and ExitDll() on Windows, each returning true on success.
using GetFactoryProc = IPluginFactory* (SBZ_VST3_API*)();

// ---- layouts ---------------------------------------------------------------------------------------------

static_assert(sizeof(PFactoryInfo) == 452 && offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696 && offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
              offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268 &&
              offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, title) == 4 &&
              offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516 &&
              offsetof(ParameterInfo, stepCount) == 772 && offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(void*) != 8 || (sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
                                     offsetof(AudioBusBuffers, channelBuffers32) == 16));
static_assert(sizeof(void*) != 8 || (sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24 &&
                                     offsetof(ProcessData, outputs) == 32 &&
                                     offsetof(ProcessData, inputParameterChanges) == 40 &&
                                     offsetof(ProcessData, outputParameterChanges) == 48 &&
                                     offsetof(ProcessData, processContext) == 72));

}  // namespace vst3
