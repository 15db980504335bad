// A QVEffect that keeps every default, driven by slot: the relays pass their arguments on, the other
// defaults answer their fixed values and write nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>

#include "host/Blocks.h"
#include "host/Effect.h"

namespace {

class BareEffect : public QVEffect {
 public:
  BareEffect() : QVEffect(nullptr, 3, 4) {}
};

constexpr unsigned char kFill = 0xA5;  // what the object's memory holds before construction

std::unique_ptr<host::Effect> MakeBare() {
  void* memory = ::operator new(sizeof(BareEffect));
  std::memset(memory, kFill, sizeof(BareEffect));
  // The compiler may drop stores to storage an object is about to be constructed in (GCC's lifetime
  // dead-store elimination); this tells it the filled bytes are read.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
  auto effect = host::Effect::Adopt(new (memory) BareEffect());
  // Whatever the code, this host answers -42: the relays must hand that back unchanged.
  effect->onCallback = [](host::Effect&, const host::CallbackRecord&) -> std::optional<int32_t> { return -42; };
  return effect;
}

TEST(Defaults, RelaysSendTheirCodesAndReturnTheHostsAnswer) {
  struct Case {
    int32_t code;
    std::function<int32_t(host::Effect&)> call;
    intptr_t a, b;
  };
  const Case cases[] = {
      {129, [](host::Effect& e) { return e.RelayToHostA(); }, 0, 0},
      {130, [](host::Effect& e) { return e.RelayToHostB(); }, 0, 0},
      {2, [](host::Effect& e) { return e.RelayToHostC(7, 9); }, 7, 9},
      {3, [](host::Effect& e) { return e.RelayToHostD(7, 9); }, 7, 9},
  };
  for (const auto& c : cases) {
    auto effect = MakeBare();
    EXPECT_EQ(-42, c.call(*effect));
    ASSERT_EQ(1u, effect->records().size());
    EXPECT_EQ(c.code, effect->records()[0].code);
    EXPECT_EQ(c.a, effect->records()[0].a);
    EXPECT_EQ(c.b, effect->records()[0].b);
  }
}

TEST(Defaults, QueriesAnswerFixedValuesAndWriteNothing) {
  auto effect = MakeBare();
  std::array<unsigned char, 128> buffer;
  buffer.fill(0x5A);
  const auto untouched = buffer;
  char* text = reinterpret_cast<char*>(buffer.data());

  EXPECT_FALSE(effect->GetPinName(0, 0, text));
  EXPECT_EQ(0, effect->GetPropertyValue(2, buffer.data()));
  EXPECT_EQ(0, effect->GetPinFormat(0, 1, reinterpret_cast<PinFormat*>(buffer.data())));
  effect->GetEffectName(text);
  EXPECT_EQ(0, effect->OnInputFormatChanged(0, 0, reinterpret_cast<PinFormat*>(buffer.data())));
  host::PinBlocks in({16}), out({16});
  EXPECT_EQ(1, effect->ProcessBlock(in.pins(), out.pins()));
  EXPECT_EQ(0, effect->ReservedA());
  EXPECT_EQ(0, effect->ReservedB(1));
  EXPECT_EQ(1, effect->ReservedC(1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(1, effect->ReservedD(1, 2));
  EXPECT_EQ(0, effect->ReservedH(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  EXPECT_EQ(0, effect->ReservedI(1, 2, 3, 4));
  effect->StartProcessing();
  effect->StopProcessing();
  effect->RegisterProperties();
  effect->OnSampleRateChanged(44100, 1);
  effect->OnFrameSizeChanged(512, 1);
  effect->OnPropertyChanged(1, buffer.data());

  EXPECT_EQ(untouched, buffer);
  EXPECT_EQ(0.0, out.block(0)[0]);
  EXPECT_TRUE(effect->records().empty());
}

// Construction over memory that holds something else: every word the base class writes has its value, and
// the words it must leave to the host still hold what was there.
TEST(Defaults, BasePartHoldsTheConstructionValues) {
  auto effect = MakeBare();
  const QVEffectBase base = ReadBasePart(effect->object());
  EXPECT_EQ(3, base.hostValueA);
  EXPECT_EQ(4, base.hostValueB);
  EXPECT_EQ(0, base.baseFlag);
  EXPECT_EQ(0, base.baseWordA);
  EXPECT_EQ(0, base.baseWordB);
  EXPECT_EQ(2, base.baseWordC);
  const unsigned char* words = reinterpret_cast<const unsigned char*>(base.baseWords);
  for (size_t i = 0; i < sizeof base.baseWords; ++i) EXPECT_EQ(kFill, words[i]) << "baseWords byte " << i;
  for (size_t i = 0; i < sizeof base.unnamed21; ++i) EXPECT_EQ(kFill, base.unnamed21[i]) << "byte " << 21 + i;
}

}  // namespace
