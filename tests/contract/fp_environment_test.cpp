// The caller's floating-point environment survives every export and every slot of the built module: the
// SSE control register (MXCSR) and the x87 control word, from the default state and from unusual ones a
// host may run with (another rounding mode, flush-to-zero already on, sticky flags already raised).
//
// ProcessBlock switches subnormal flushing on for its own work; it must put the whole MXCSR back, flags
// included. The other operations only build the bank and answer the host: they may raise sticky flags
// as any arithmetic does, and must leave every control bit (rounding, masks, FTZ, DAZ) as the caller
// set it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <xmmintrin.h>

#include "host/Blocks.h"
#include "support/BuiltModule.h"
#include "support/Noise.h"

namespace {

struct FpState {
  uint32_t mxcsr;
  uint16_t x87;
};

FpState Read() {
  FpState s;
  s.mxcsr = _mm_getcsr();
  __asm__ volatile("fnstcw %0" : "=m"(s.x87));
  return s;
}

void Write(const FpState& s) {
  _mm_setcsr(s.mxcsr);
  __asm__ volatile("fldcw %0" : : "m"(s.x87));
}

constexpr uint32_t kMxcsrFlags = 0x3F;    // the six sticky exception flags
constexpr uint32_t kRoundDown = 0x2000;
constexpr uint32_t kRoundUp = 0x4000;
constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint16_t kX87PrecisionAndRounding = 0x0F00;

struct CallerState {
  const char* name;
  FpState state;
};

std::vector<CallerState> CallerStates() {
  FpState base = Read();
  base.mxcsr &= ~kMxcsrFlags;
  FpState roundDown = base;
  roundDown.mxcsr |= kRoundDown | kDenormalsAreZero;
  roundDown.x87 = static_cast<uint16_t>((base.x87 & ~kX87PrecisionAndRounding) | 0x0E00);  // 53 bits, chop
  FpState flushing = base;
  flushing.mxcsr |= kRoundUp | kFlushToZero | 0x21;  // precision and invalid flags already raised
  flushing.x87 = static_cast<uint16_t>((base.x87 & ~kX87PrecisionAndRounding) | 0x0700);  // 64 bits, up
  return {{"default", base}, {"round down, DAZ, x87 53-bit chop", roundDown},
          {"round up, FTZ, flags raised, x87 64-bit up", flushing}};
}

std::vector<double> Noise(size_t n, double scale, unsigned seed) {
  auto x = testsupport::SeededRandom("fp environment noise", seed).Block(static_cast<std::ptrdiff_t>(n));
  for (auto& v : x) v *= scale;
  return x;
}

class FpEnvironment : public ::testing::TestWithParam<CallerState> {
 protected:
  void SetUp() override {
    testsupport::BuiltModule();  // loaded before any state is set: the loader is not under test
    restore_ = Read();
  }
  void TearDown() override { Write(restore_); }

  // Runs one call with the caller's state set, then checks it came back. Nothing else runs between the
  // two: no assertion may see the caller's state.
  template <class F>
  void Expect(const char* what, bool whole, F&& call) {
    const FpState caller = GetParam().state;
    Write(caller);
    call();
    const FpState after = Read();
    Write(restore_);
    if (whole) {
      EXPECT_EQ(caller.mxcsr, after.mxcsr) << what << ": MXCSR";
    } else {
      EXPECT_EQ(caller.mxcsr & ~kMxcsrFlags, after.mxcsr & ~kMxcsrFlags) << what << ": MXCSR control bits";
    }
    EXPECT_EQ(caller.x87, after.x87) << what << ": x87 control word";
  }

  FpState restore_{};
};

TEST_P(FpEnvironment, ExportsAndEverySlotKeepTheCallersState) {
  const host::Module& module = testsupport::BuiltModule();
  char name[64] = {};
  int32_t number = 0;
  DefProps props{};
  Expect("QVORVSDefProps", false, [&] { module.exports().defProps(name, &number, &props); });

  std::unique_ptr<host::Effect> e;
  host::HostSettings settings;
  settings.frameSize = 1024;
  Expect("LoadEffect", false, [&] { e = host::Effect::Load(module, settings); });
  ASSERT_TRUE(e);

  unsigned char buffer[256] = {};
  PinFormat format{};
  Expect("GetEffectName", false, [&] { e->GetEffectName(name); });
  Expect("GetPinName", false, [&] { e->GetPinName(1, 1, name); });
  Expect("RelayToHostA", false, [&] { e->RelayToHostA(); });
  Expect("RelayToHostB", false, [&] { e->RelayToHostB(); });
  Expect("RelayToHostC", false, [&] { e->RelayToHostC(1, 2); });
  Expect("RelayToHostD", false, [&] { e->RelayToHostD(1, 2); });
  Expect("OnPropertyChanged stages", false, [&] { e->SetInt(1, 5); });
  Expect("OnPropertyChanged filter 64 taps", false, [&] { e->SetInt(3, 3); });
  Expect("OnPropertyChanged tree", false, [&] { e->SetInt(0, 0); });
  Expect("OnPropertyChanged back to the default", false, [&] {
    e->SetInt(0, 1);
    e->SetInt(1, 4);
    e->SetInt(3, 0);
  });
  Expect("GetPropertyValue", false, [&] { e->GetPropertyValue(8, buffer); });
  Expect("GetPinFormat", false, [&] { e->GetPinFormat(0, 1, &format); });
  Expect("ReservedA", false, [&] { e->ReservedA(); });
  Expect("ReservedB", false, [&] { e->ReservedB(5); });
  Expect("ReservedC", false, [&] { e->ReservedC(1, 2, 3, 4, 5, 6, 7); });
  Expect("ReservedD", false, [&] { e->ReservedD(1, 2); });
  Expect("ReservedE", false, [&] { e->ReservedE(); });
  Expect("ReservedF", false, [&] { e->ReservedF(); });
  Expect("OnSampleRateChanged", false, [&] { e->OnSampleRateChanged(44100, 1); });
  Expect("OnFrameSizeChanged", false, [&] { e->OnFrameSizeChanged(1024, 1); });
  Expect("ReservedG", false, [&] { e->ReservedG(1, 2, 3); });
  format = host::MakeInputFormat(1024);
  Expect("OnInputFormatChanged", false, [&] { e->OnInputFormatChanged(0, 0, &format); });
  Expect("ReservedH", false, [&] { e->ReservedH(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); });
  Expect("ReservedI", false, [&] { e->ReservedI(1, 2, 3, 4); });
  Expect("RegisterProperties", false, [&] { e->RegisterProperties(); });

  host::PinBlocks in({1024}), out(host::PublishedLengths(e->outputPins()));
  Expect("ProcessBlock outside a run", true, [&] { e->ProcessBlock(in.pins(), out.pins()); });
  Expect("StartProcessing", false, [&] { e->StartProcessing(); });
  const auto loud = Noise(1024, 1.0, 3), faint = Noise(1024, 1e-310, 4);
  std::memcpy(in.block(0), loud.data(), loud.size() * sizeof(double));
  Expect("ProcessBlock", true, [&] { e->ProcessBlock(in.pins(), out.pins()); });
  std::memcpy(in.block(0), faint.data(), faint.size() * sizeof(double));
  Expect("ProcessBlock, subnormal input", true, [&] { e->ProcessBlock(in.pins(), out.pins()); });
  Expect("ProcessBlock, no output pins (skipped)", true, [&] { e->ProcessBlock(in.pins(), nullptr); });
  Expect("StopProcessing", false, [&] { e->StopProcessing(); });
  EXPECT_TRUE(out.GuardsIntact());

  Expect("Destroy with flags 1", false, [&] { e->Destroy(1); });
  auto second = host::Effect::Load(module, settings);
  ASSERT_TRUE(second);
  Expect("UnLoadEffect", false, [&] { second->Unload(); });
  EXPECT_TRUE(e->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(CallerStates, FpEnvironment, ::testing::ValuesIn(CallerStates()),
                         [](const auto& info) { return std::string("state") + std::to_string(info.index); });

// Subnormal flushing is in force while a block is filtered: a run fed noise at 1e-310 (every sample
// subnormal) after full-scale noise decays to exact zeros instead of lingering in subnormal values, and
// the flushing ends with the call.
TEST(FpEnvironmentFlush, SubnormalInputGivesZeroBands) {
  auto e = testsupport::LoadBuilt(1024);
  ASSERT_TRUE(e);
  host::PinBlocks in({1024}), out(host::PublishedLengths(e->outputPins()));
  e->StartProcessing();
  const auto faint = Noise(1024, 1e-310, 5);
  std::memcpy(in.block(0), faint.data(), faint.size() * sizeof(double));
  e->ProcessBlock(in.pins(), out.pins());
  for (int32_t p = 0; p < out.count(); ++p)
    for (int32_t i = 0; i < out.length(p); ++i) ASSERT_EQ(0.0, out.block(p)[i]) << "pin " << p << " sample " << i;
  e->StopProcessing();
  volatile double tiny = 1e-310;
  EXPECT_NE(0.0, tiny * 0.5) << "the caller's subnormals are its own again";
}

}  // namespace
