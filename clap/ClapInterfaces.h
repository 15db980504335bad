#pragma once
// The parts of the CLAP 1.x plug-in ABI this project uses, declared from the format's published facts
// (identifiers, constants, record layouts): the entry point, the plug-in factory, the plug-in and host
// records, the process call with its audio buffers and event lists, and the params, audio-ports, latency
// and state extensions with their streams. Only what the plug-ins and their test host use is here.
//
// Every record is a C struct of the platform's C layout; the calling convention is the platform's C one.
// The static_asserts pin the x86-64 Linux layout (LP64), the only target the plug-ins are built for.
//
// Threads, as the format names them: [main] the host's main thread; [audio] the thread that runs
// process(); [any] any thread. A pointer the host passes is valid only during the call unless said so.
#include <cstddef>
#include <cstdint>

namespace clapabi {

extern "C" {

// ---- versions and ids ----------------------------------------------------------------------------------

struct Version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};
// The ABI version these declarations follow; a host accepts any 1.x.
inline constexpr Version kVersion = {1, 2, 0};
constexpr bool Compatible(const Version& v) { return v.major >= 1; }

using Id = uint32_t;
inline constexpr Id kInvalidId = UINT32_MAX;

inline constexpr uint32_t kNameSize = 256;   // a name field, NUL included
inline constexpr uint32_t kPathSize = 1024;  // a module path field, NUL included

// ---- events --------------------------------------------------------------------------------------------

struct EventHeader {
  uint32_t size;      // bytes of the whole event, header included
  uint32_t time;      // sample offset within the process call's frames; a list is sorted by it
  uint16_t space_id;  // kCoreEventSpace for the events below
  uint16_t type;      // an EventType within that space
  uint32_t flags;     // EventFlag bits
};

inline constexpr uint16_t kCoreEventSpace = 0;
enum EventType : uint16_t {
  kEventNoteOn = 0,
  kEventNoteOff = 1,
  kEventNoteChoke = 2,
  kEventNoteEnd = 3,
  kEventNoteExpression = 4,
  kEventParamValue = 5,
  kEventParamMod = 6,
  kEventParamGestureBegin = 7,
  kEventParamGestureEnd = 8,
  kEventTransport = 9,
  kEventMidi = 10,
  kEventMidiSysex = 11,
  kEventMidi2 = 12,
};
enum EventFlag : uint32_t {
  kEventIsLive = 1u << 0,      // from a performer, not from automation
  kEventDontRecord = 1u << 1,  // not to be recorded as automation
};

// A parameter set to `value` at `header.time`. The note/port/channel/key fields address a per-note
// change; -1 in each means the parameter as a whole (the only kind these plug-ins declare).
struct EventParamValue {
  EventHeader header;
  Id param_id;
  void* cookie;  // the param's cookie from its info, or null
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value;
};

// [audio] The events of one process call (or one params flush), sorted by time. Owned by the host.
struct InputEvents {
  void* ctx;
  uint32_t (*size)(const InputEvents* list);
  const EventHeader* (*get)(const InputEvents* list, uint32_t index);  // null past the end
};

// [audio] Where the plug-in sends events; the host copies each one during the call.
struct OutputEvents {
  void* ctx;
  bool (*try_push)(const OutputEvents* list, const EventHeader* event);
};

// ---- process -------------------------------------------------------------------------------------------

// One audio port's channels for one process call. Exactly one of data32 and data64 is used, the one the
// port's sample size agreed on; each channel pointer holds the call's frames.
struct AudioBuffer {
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;        // of this input, in samples (the host's, informative)
  uint64_t constant_mask;  // bit c set: channel c holds one value throughout (inputs); outputs: the plug-in sets it
};

struct Process {
  int64_t steady_time;  // sample clock of the first frame, -1 when the host has none
  uint32_t frames_count;
  const void* transport;  // an event of kEventTransport, or null; unused here
  const AudioBuffer* audio_inputs;
  AudioBuffer* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const InputEvents* in_events;
  const OutputEvents* out_events;
};

enum ProcessStatus : int32_t {
  kProcessError = 0,
  kProcessContinue = 1,
  kProcessContinueIfNotQuiet = 2,
  kProcessTail = 3,
  kProcessSleep = 4,
};

// ---- host ----------------------------------------------------------------------------------------------

// The host as a plug-in sees it. Owned by the host; valid for the plug-in's life.
struct Host {
  Version clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  // [any] One of the host's extensions by id, or null.
  const void* (*get_extension)(const Host* host, const char* extension_id);
  // [any] Deactivate and reactivate the plug-in, when the host can.
  void (*request_restart)(const Host* host);
  // [any] Activate and start processing.
  void (*request_process)(const Host* host);
  // [any] Call the plug-in's on_main_thread soon.
  void (*request_callback)(const Host* host);
};

// ---- plug-in -------------------------------------------------------------------------------------------

struct PluginDescriptor {
  Version clap_version;
  const char* id;  // unique, stable, reverse-domain
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // null-terminated list of feature words
};

struct Plugin {
  const PluginDescriptor* desc;
  void* plugin_data;  // the plug-in's own
  // [main] After create; false: destroy follows.
  bool (*init)(const Plugin* plugin);
  // [main] Deactivated first by the host.
  void (*destroy)(const Plugin* plugin);
  // [main] May allocate; process then gets at most max_frames per call.
  bool (*activate)(const Plugin* plugin, double sample_rate, uint32_t min_frames, uint32_t max_frames);
  void (*deactivate)(const Plugin* plugin);  // [main]
  bool (*start_processing)(const Plugin* plugin);  // [audio]
  void (*stop_processing)(const Plugin* plugin);   // [audio]
  void (*reset)(const Plugin* plugin);             // [audio] Clears every history, as a fresh start
  int32_t (*process)(const Plugin* plugin, const Process* process);  // [audio] A ProcessStatus
  const void* (*get_extension)(const Plugin* plugin, const char* id);  // [any]
  void (*on_main_thread)(const Plugin* plugin);                        // [main]
};

inline constexpr const char kPluginFactoryId[] = "clap.plugin-factory";

struct PluginFactory {
  uint32_t (*get_plugin_count)(const PluginFactory* factory);
  const PluginDescriptor* (*get_plugin_descriptor)(const PluginFactory* factory, uint32_t index);
  // [main] A new instance, or null for an unknown id or a host of an incompatible version.
  const Plugin* (*create_plugin)(const PluginFactory* factory, const Host* host, const char* plugin_id);
};

// The exported symbol "clap_entry" of a .clap file is one of these.
struct PluginEntry {
  Version clap_version;
  bool (*init)(const char* plugin_path);  // [main] once, before anything else
  void (*deinit)();                       // [main] once, after the last instance is gone
  const void* (*get_factory)(const char* factory_id);
};

// ---- params --------------------------------------------------------------------------------------------

inline constexpr const char kExtParams[] = "clap.params";

enum ParamFlag : uint32_t {
  kParamIsStepped = 1u << 0,  // integer values only
  kParamIsPeriodic = 1u << 1,
  kParamIsHidden = 1u << 2,
  kParamIsReadonly = 1u << 3,
  kParamIsBypass = 1u << 4,  // the plug-in's bypass: 1 bypassed, 0 processing
  kParamIsAutomatable = 1u << 5,
  kParamIsModulatable = 1u << 10,
  kParamRequiresProcess = 1u << 15,
  kParamIsEnum = 1u << 16,  // stepped, and every value from min to max has a text
};

struct ParamInfo {
  Id id;           // stable across versions: sessions and automation refer to it
  uint32_t flags;  // ParamFlag bits
  void* cookie;
  char name[kNameSize];
  char module[kPathSize];  // "Band 3": a group the host may show the parameter in; "" for none
  double min_value;
  double max_value;
  double default_value;
};

struct PluginParams {
  uint32_t (*count)(const Plugin* plugin);                                      // [main]
  bool (*get_info)(const Plugin* plugin, uint32_t index, ParamInfo* info);      // [main]
  bool (*get_value)(const Plugin* plugin, Id param_id, double* value);          // [main]
  bool (*value_to_text)(const Plugin* plugin, Id param_id, double value, char* text, uint32_t capacity);  // [main]
  bool (*text_to_value)(const Plugin* plugin, Id param_id, const char* text, double* value);             // [main]
  // [active ? audio : main] Parameter events outside process (never while process runs).
  void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

enum ParamRescanFlag : uint32_t {
  kParamRescanValues = 1u << 0,
  kParamRescanText = 1u << 1,
  kParamRescanInfo = 1u << 2,
  kParamRescanAll = 1u << 3,
};

struct HostParams {
  void (*rescan)(const Host* host, uint32_t flags);                 // [main]
  void (*clear)(const Host* host, Id param_id, uint32_t flags);     // [main]
  void (*request_flush)(const Host* host);                          // [any]
};

// ---- audio ports ---------------------------------------------------------------------------------------

inline constexpr const char kExtAudioPorts[] = "clap.audio-ports";
inline constexpr const char kPortMono[] = "mono";
inline constexpr const char kPortStereo[] = "stereo";

enum AudioPortFlag : uint32_t {
  kAudioPortIsMain = 1u << 0,
  kAudioPortSupports64Bits = 1u << 1,
  kAudioPortPrefers64Bits = 1u << 2,
  kAudioPortRequiresCommonSampleSize = 1u << 3,  // every port with this flag gets the same sample size
};

struct AudioPortInfo {
  Id id;
  char name[kNameSize];
  uint32_t flags;  // AudioPortFlag bits
  uint32_t channel_count;
  const char* port_type;  // kPortMono, kPortStereo, or null
  Id in_place_pair;       // the port of the other direction that may share buffers, or kInvalidId
};

struct PluginAudioPorts {
  uint32_t (*count)(const Plugin* plugin, bool is_input);                                  // [main]
  bool (*get)(const Plugin* plugin, uint32_t index, bool is_input, AudioPortInfo* info);  // [main]
};

// ---- latency -------------------------------------------------------------------------------------------

inline constexpr const char kExtLatency[] = "clap.latency";

struct PluginLatency {
  uint32_t (*get)(const Plugin* plugin);  // [main, active or being activated] samples
};
struct HostLatency {
  // [main, within activate] The latency differs from the one the host last read.
  void (*changed)(const Host* host);
};

// ---- state ---------------------------------------------------------------------------------------------

inline constexpr const char kExtState[] = "clap.state";

// A byte stream the host owns, valid during one save or load. read/write move at most size bytes and
// return how many (0 at the end of an input), or -1 on an error.
struct InputStream {
  void* ctx;
  int64_t (*read)(const InputStream* stream, void* buffer, uint64_t size);
};
struct OutputStream {
  void* ctx;
  int64_t (*write)(const OutputStream* stream, const void* buffer, uint64_t size);
};

struct PluginState {
  bool (*save)(const Plugin* plugin, const OutputStream* stream);  // [main]
  bool (*load)(const Plugin* plugin, const InputStream* stream);   // [main]
};
struct HostState {
  void (*mark_dirty)(const Host* host);  // [main]
};

}  // extern "C"

// ---- the x86-64 layout ---------------------------------------------------------------------------------

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(Version) == 12);
static_assert(sizeof(EventHeader) == 16 && offsetof(EventHeader, space_id) == 8 && offsetof(EventHeader, flags) == 12);
static_assert(sizeof(EventParamValue) == 56 && offsetof(EventParamValue, param_id) == 16 &&
              offsetof(EventParamValue, cookie) == 24 && offsetof(EventParamValue, note_id) == 32 &&
              offsetof(EventParamValue, port_index) == 36 && offsetof(EventParamValue, key) == 40 &&
              offsetof(EventParamValue, value) == 48);
static_assert(sizeof(InputEvents) == 24 && sizeof(OutputEvents) == 16);
static_assert(sizeof(AudioBuffer) == 32 && offsetof(AudioBuffer, channel_count) == 16 &&
              offsetof(AudioBuffer, latency) == 20 && offsetof(AudioBuffer, constant_mask) == 24);
static_assert(sizeof(Process) == 64 && offsetof(Process, frames_count) == 8 && offsetof(Process, audio_inputs) == 24 &&
              offsetof(Process, audio_inputs_count) == 40 && offsetof(Process, audio_outputs_count) == 44 &&
              offsetof(Process, in_events) == 48 && offsetof(Process, out_events) == 56);
static_assert(sizeof(Host) == 88 && offsetof(Host, host_data) == 16 && offsetof(Host, get_extension) == 56 &&
              offsetof(Host, request_callback) == 80);
static_assert(sizeof(PluginDescriptor) == 88 && offsetof(PluginDescriptor, id) == 16 &&
              offsetof(PluginDescriptor, features) == 80);
static_assert(sizeof(Plugin) == 96 && offsetof(Plugin, init) == 16 && offsetof(Plugin, process) == 72 &&
              offsetof(Plugin, on_main_thread) == 88);
static_assert(sizeof(PluginFactory) == 24);
static_assert(sizeof(PluginEntry) == 40 && offsetof(PluginEntry, init) == 16 && offsetof(PluginEntry, get_factory) == 32);
static_assert(sizeof(ParamInfo) == 1320 && offsetof(ParamInfo, cookie) == 8 && offsetof(ParamInfo, name) == 16 &&
              offsetof(ParamInfo, module) == 272 && offsetof(ParamInfo, min_value) == 1296 &&
              offsetof(ParamInfo, default_value) == 1312);
static_assert(sizeof(PluginParams) == 48 && sizeof(HostParams) == 24);
static_assert(sizeof(AudioPortInfo) == 288 && offsetof(AudioPortInfo, flags) == 260 &&
              offsetof(AudioPortInfo, channel_count) == 264 && offsetof(AudioPortInfo, port_type) == 272 &&
              offsetof(AudioPortInfo, in_place_pair) == 280);
static_assert(sizeof(PluginAudioPorts) == 16 && sizeof(PluginLatency) == 8 && sizeof(HostLatency) == 8);
static_assert(sizeof(InputStream) == 16 && sizeof(OutputStream) == 16 && sizeof(PluginState) == 16);
#endif

}  // namespace clapabi
