// Writes the seed corpus of the protocol fuzzer: one file per kind of action, in the encoding of
// fuzz/Encoding.h.   write_seeds <directory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/Encoding.h"

namespace {

using namespace fuzzenc;

class Seed {
 public:
  Seed& Byte(uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  // The shortest encoding of v: a table entry, a small value, or four raw bytes.
  Seed& Int(int32_t v) {
    for (int k = 0; k < kInterestingCount; ++k)
      if (kInteresting[k] == v) return Byte(static_cast<uint8_t>(k));
    if (v >= -16 && v <= 47) return Byte(SmallInt(v));
    Byte(0x80);
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }

  Seed& Load(int32_t frame = 1024, int32_t rate = 48000, int32_t inputFlags = 2, int32_t a = 0, int32_t b = 0) {
    return Byte(kLoad).Int(frame).Int(rate).Int(a).Int(b).Int(inputFlags);
  }
  Seed& Unload(uint8_t i = 0) { return Byte(kUnload).Byte(i); }
  Seed& Op(Action a, uint8_t i = 0) { return Byte(a).Byte(i); }
  Seed& Start(uint8_t i = 0) { return Op(kStart, i); }
  Seed& Stop(uint8_t i = 0) { return Op(kStop, i); }
  // fill: 0 zeros, 1 constant, 2 noise, 3 impulse, 4 raw bit patterns.
  Seed& Process(uint8_t i = 0, uint8_t fill = 2, int32_t value = 12345, int32_t third = 0) {
    return Op(kProcess, i).Byte(fill).Int(value).Int(third);
  }
  Seed& SetInt(int32_t id, int32_t v, uint8_t i = 0) { return Op(kPropertyChanged, i).Byte(static_cast<uint8_t>(id)).Int(v).Int(0); }
  Seed& SetByte(uint8_t v, uint8_t i = 0) { return Op(kPropertyChanged, i).Byte(5).Byte(v).Int(0); }
  Seed& SetFormat(int32_t flags, int32_t length, uint8_t i = 0) {
    Op(kPropertyChanged, i).Byte(4).Int(flags).Int(length);
    for (int k = 0; k < 8; ++k) Byte(0);
    return Int(0);
  }
  Seed& SetOther(uint8_t id, uint8_t size, uint8_t i = 0) {
    Op(kPropertyChanged, i).Byte(id);
    if (id >= 8) Byte(size);
    for (int k = 0; k < 8; ++k) Byte(0xEE);
    return Int(0);
  }
  Seed& Get(uint8_t id, uint8_t i = 0) { return Op(kGetPropertyValue, i).Byte(id); }
  Seed& GetAll(uint8_t i = 0) {
    for (uint8_t id = 0; id < 10; ++id) Get(id, i);
    return *this;
  }
  Seed& PinName(int32_t pin, int32_t direction, uint8_t i = 0) { return Op(kGetPinName, i).Int(pin).Int(direction); }
  Seed& PinFormat(int32_t pin, int32_t direction, uint8_t i = 0) { return Op(kGetPinFormat, i).Int(pin).Int(direction); }
  Seed& Rate(int32_t rate, int32_t second = 1, uint8_t i = 0) { return Op(kSampleRate, i).Int(rate).Int(second); }
  Seed& Frame(int32_t frame, int32_t second = 1, uint8_t i = 0) { return Op(kFrameSize, i).Int(frame).Int(second); }
  Seed& Input(int32_t flags, int32_t length, int32_t pin = 0, uint8_t i = 0) {
    Op(kInputFormat, i).Int(pin).Int(1).Int(flags).Int(length);
    for (int k = 0; k < 8; ++k) Byte(0x11);
    return *this;
  }
  Seed& Register(uint8_t i = 0) { return Op(kRegister, i); }
  Seed& Relay(uint8_t which, int32_t answer, uint8_t i = 0) { return Op(kRelay, i).Byte(which).Int(7).Int(9).Int(answer); }
  Seed& Reserved(uint8_t which, uint8_t i = 0) {
    Op(kReserved, i).Byte(which);
    for (int k = 0; k < 11; ++k) Int(k - 3);
    return *this;
  }
  // mode 0 off, 1 fail the k-th allocation from now, 2 fail every one from the k-th on (k >= 1).
  Seed& Fault(uint8_t mode, uint8_t k = 1) { return Byte(kFault).Byte(mode).Byte(static_cast<uint8_t>(k - 1)); }
  // The next action of the stream after the one that triggers the callback runs inside it.
  Seed& Arm(int32_t code, uint8_t countdown = 0) {
    uint8_t sel = 0;
    for (uint8_t k = 0; k < 4; ++k)
      if (kArmCodes[k] == code) sel = k;
    return Byte(kArm).Byte(sel).Byte(countdown);
  }

  bool Write(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds <directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, Seed>> seeds;
  auto add = [&](const char* name) -> Seed& {
    seeds.emplace_back(name, Seed{});
    return seeds.back().second;
  };

  add("exports").Byte(kDefProps).Byte(0).Byte(kDefProps).Byte(1).Byte(kUnloadNull).Load().Op(kGetEffectName).Unload();
  add("host_reads").Load().Register().GetAll().PinName(0, 0).PinName(1, 0).PinName(4, 1).PinName(-1, 1)
      .PinName(std::numeric_limits<int32_t>::min(), 1).PinName(0, 2).PinFormat(0, 0).PinFormat(2, 1).PinFormat(5, 1)
      .PinFormat(1, -1).Get(200).Get(0x80).Int(-1).Unload();
  add("process_parallel").Load().Start().Process(0, 2).Process(0, 3).Process(0, 0).Stop();
  add("process_serial").Load().SetByte(1).Start().Process(0, 2).SetByte(0).Process(0, 2).SetByte(1).Process(0, 1)
      .SetByte(2).Process(0, 2).Stop();
  add("uniform_deep").Load(4096).SetInt(0, 0).SetInt(1, 8).SetInt(3, 3).Start().Process(0, 2).Process(0, 4).Stop()
      .Get(6).Get(7);
  add("stage_counts").Load(256).SetInt(1, 0).SetInt(1, -1).SetInt(1, 9).SetInt(1, 12).SetInt(1, 5).SetInt(1, 1)
      .Start().Process().Stop().SetInt(1, std::numeric_limits<int32_t>::min()).SetInt(1, 8).Start().Process().Stop();
  add("trees").Load().SetInt(0, 0).SetInt(0, 5).SetInt(0, -3).SetInt(0, 1).Start().SetInt(0, 0).Process().Stop();
  add("filters").Load().SetInt(3, 1).SetInt(3, 2).SetInt(3, 3).Start().SetInt(3, 0).Process().Stop().SetInt(3, 7)
      .SetInt(3, -1).Start().Process(0, 3).Stop().Get(2);
  add("other_ids").Load().SetOther(2, 0).SetOther(6, 0).SetOther(7, 0).SetOther(8, 3).SetOther(9, 0).Unload();
  add("input_formats").Load().Input(65, 2048).Input(1, 4096).Input(64, 4096).Input(0, 4096).Input(3, 1000)
      .Start().Process().Input(2, 512).Process().Input(2, 0).Process().Input(2, -16).Process().Stop()
      .SetFormat(65, 128).Start().Process().Stop().Input(2, 64, 1);
  add("frame_sizes").Load().Frame(2048).Frame(1000).Frame(512, 0).Frame(512, 2).Start().Process().Frame(256)
      .Process().Frame(4096).Process().Stop().Frame(0).Start().Process().Stop();
  add("frame_unfollowed").Load(1024, 48000, 65).Frame(2048).Start().Process().Stop();
  add("sample_rates").Load().Rate(44100).Rate(44100).Rate(0, 1).Rate(-1).Rate(std::numeric_limits<int32_t>::max())
      .Rate(96000, 0).Get(6).Get(7).SetInt(0, 0).Get(6).Get(7);
  add("relays_reserved").Load().Relay(0, 5).Relay(1, -5).Relay(2, 77).Relay(3, std::numeric_limits<int32_t>::min())
      .Reserved(0).Reserved(1).Reserved(2).Reserved(3).Reserved(4).Reserved(5).Reserved(6).Reserved(7).Reserved(8);
  add("destroy_slot").Load().Load().Byte(kDestroySlot).Byte(0).Int(0).Byte(kDestroySlot).Byte(1).Int(2).Unload(0)
      .Byte(kDestroySlot).Byte(1).Int(3);
  add("start_stop_order").Load().Stop().Process().Start().Start().Process().Stop().Stop().Process().Start().Unload();
  add("extremes").Load(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 2,
                       std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())
      .Start().Process().Stop().Get(2).Get(6).Get(7).Unload()
      .Load(0, 0).Start().Process().Stop().GetAll().Unload()
      .Load(-1024, -1).Start().Process().Stop().GetAll().Unload()
      .Load(1 << 20).Start().Stop().Frame(std::numeric_limits<int32_t>::min()).Frame(16).Start().Process().Stop();
  add("faults_construction").Fault(1, 1).Load().Fault(1, 2).Load().Fault(1, 3).Load().Fault(1, 9).Load()
      .Fault(2, 4).Load().Fault(0);
  add("faults_rebuild").Load().Fault(1, 1).SetInt(3, 3).Fault(0).Start().Process().Stop().Fault(2, 2).SetInt(1, 6)
      .Fault(0).SetInt(1, 4).Start().Process().Stop().Fault(1, 2).Start().Process().Stop().Fault(2, 1).SetInt(0, 0)
      .Fault(0).SetInt(0, 1).Start().Process().Stop();
  add("instances").Load(64).Load(128).Load(1000).Load(2048, 44100, 65).Start(0).Start(1).Process(0).Process(1)
      .Process(2).Process(3).SetInt(1, 2, 2).Unload(1).Load(32).Stop(0).Unload(0);
  add("nested_construction").Arm(29).Load().Start().Arm(3).Load().Process(0).Arm(7, 2).Load().SetInt(1, 2);
  add("nested_serial_switch").Load().Start().Arm(3).SetByte(1).Process().Arm(29).SetByte(0).Process().Arm(7, 1)
      .SetByte(1).Process().Stop();
  add("nested_filter_change").Load().Arm(29).SetInt(3, 3).SetInt(3, 1).Arm(29, 1).SetInt(1, 6).SetInt(1, 2)
      .Arm(29).SetInt(0, 0).Start().Process().Stop();
  add("nested_register").Load().Arm(27, 3).Register().SetInt(0, 0).Arm(27).Register().Unload(1).Load()
      .Arm(27, 5).Register(1).Load(256);
  add("nested_frame").Load().Start().Arm(7).Frame(2048).Frame(512).Arm(3).Input(2, 256).Process().Arm(29)
      .Frame(4096).Input(65, 64).Process().Stop();
  add("nested_other_instance").Load().Load().Arm(29).SetInt(1, 3, 0).Unload(1).Arm(3).SetInt(0, 0, 0).Load(96)
      .Arm(29).Rate(8000, 1, 0).Start(1);

  int failed = 0;
  for (const auto& [name, seed] : seeds)
    if (!seed.Write(dir + "/" + name)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
      ++failed;
    }
  std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
  return failed ? 1 : 0;
}
