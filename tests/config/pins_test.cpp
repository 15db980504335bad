// Output pins as published, pin names and formats, and the host's input-format, frame-size and
// sample-rate changes: the exact callbacks, their arguments, order and records.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConfigSupport.h"

namespace {

using configtest::Call;
using configtest::Calls;
using configtest::Join;
using configtest::PublishCalls;

// Compared character for character, spelling included, so this text has to change together with
// the one the effect writes. The 16 is 2 to the power of the four stages used by the cases that
// expect it; with five stages the same text ends in 32.
const std::string kBadLength16 = "Bad Length of Input Signal!! (lenght must be multiple of 16)";
// The delay is counted in samples, so a new length or sample rate leaves it as it is. Both
// constants have static storage, which lets the case tables below hold pointers to them.
const std::string kDelay465 = "A/S Bank delay: 465 samples";

// An output-pin record as the effect builds it: cleared, flags 65, byteFlag 1, both lengths.
PinFormat OutputRecord(int32_t length) {
  PinFormat f;
  // The record is later compared with memcmp, so bytes outside the named fields count too.
  // Clearing the raw storage sets them all to zero before the fields are filled in.
  std::memset(&f, 0, sizeof f);
  f.formatFlags = 65;
  f.byteFlag = 1;
  f.length = f.length2 = length;
  return f;
}

// A host input format whose unnamed words carry something, so passing it on unchanged is visible.
PinFormat HostFormat(int32_t length, int32_t flags) {
  PinFormat f;
  std::memset(&f, 0, sizeof f);
  f.word0 = 0xCAFEF00D;
  f.formatFlags = flags;
  // Starts at 0 because the effect sets it to 1 in a record it accepts; RunFormatCases uses that
  // change to tell accepted records from ignored ones.
  f.byteFlag = 0;
  f.unnamed9[0] = 9;
  f.length = length;
  // Differs from length on purpose: if the effect took its length from here, the published pins
  // would come out wrong.
  f.length2 = -77;
  for (uint32_t i = 0; i < 10; ++i) f.words20[i] = 0x1000 + i;
  return f;
}

// One output layout and what the host should be told about it. The number of entries in lengths is
// also the expected pin count, so a serial layout has exactly one entry, the whole frame.
struct Layout {
  const char* name;
  int32_t frameSize;
  int32_t tree;
  int32_t stages;
  uint8_t serial;
  // An octave tree of n stages has n + 1 pins: 1024 with 4 stages gives 1024 >> 4 = 64 twice, then
  // 128, 256 and 512. A uniform tree has 2^n pins of frameSize >> n each: 64 with 3 stages gives
  // eight pins of 8.
  std::vector<int32_t> lengths;  // published, per pin
};

class PublishedLayouts : public ::testing::TestWithParam<Layout> {};

// The output structure is set last, so its change publishes every layout, and the records are compared
// whole: every byte but the four named fields is zero.
TEST_P(PublishedLayouts, AnnounceEveryPinWithItsLengthAndName) {
  const Layout& c = GetParam();
  auto e = configtest::Fresh(c.frameSize);
  ASSERT_TRUE(e);
  e->SetInt(0, c.tree);
  e->SetInt(1, c.stages);
  // Going through 1 first makes a following 0 a real change of the byte, so parallel layouts are
  // published after tree and stage count are in place. For a serial layout this call already makes
  // the change.
  e->SetByte(5, 1);
  e->SetByte(5, c.serial);
  const int32_t pins = static_cast<int32_t>(c.lengths.size());
  EXPECT_EQ(pins, e->announcedOutputPins());
  // Stops the test on a mismatch, since the loop below indexes outputPins() by the expected count.
  ASSERT_EQ(c.lengths.size(), e->outputPins().size());
  for (int32_t k = 0; k < pins; ++k) {
    const PinFormat expected = OutputRecord(c.lengths[static_cast<size_t>(k)]);
    EXPECT_EQ(0, std::memcmp(&expected, &e->outputPins()[static_cast<size_t>(k)], sizeof expected)) << "pin " << k;
    char name[32] = {};
    EXPECT_TRUE(e->GetPinName(k, 1, name));
    EXPECT_EQ(c.serial ? std::string("All Branch") : "Branch[" + std::to_string(k) + "]", name);
  }
  int32_t sum = 0;
  for (int32_t l : c.lengths) sum += l;
  // The branches share out the whole frame only if it divides evenly. For 1000 with 4 stages the
  // shifts drop remainders: 62 + 62 + 125 + 250 + 500 = 999, so the sum is not checked there. A
  // frame of 0 divides evenly and sums to 0.
  if (c.frameSize % (1 << c.stages) == 0) {
    EXPECT_EQ(c.frameSize, sum);
  }
  EXPECT_TRUE(e->violations().empty());
}

std::vector<int32_t> Repeat(int32_t n, int32_t length) { return std::vector<int32_t>(static_cast<size_t>(n), length); }

// The name of each layout becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. The rows cover both trees, serial output, the 8-stage layouts
// with 9 and 256 pins, a length that does not divide evenly and an empty frame.
INSTANTIATE_TEST_SUITE_P(
    Pins, PublishedLayouts,
    ::testing::Values(Layout{"octave4", 1024, 1, 4, 0, {64, 64, 128, 256, 512}},
                      Layout{"octave4serial", 1024, 1, 4, 1, {1024}},
                      Layout{"octave1", 1024, 1, 1, 0, {512, 512}},
                      Layout{"octave8", 1024, 1, 8, 0, {4, 4, 8, 16, 32, 64, 128, 256, 512}},
                      Layout{"uniform3", 64, 0, 3, 0, Repeat(8, 8)},
                      Layout{"uniform3serial", 64, 0, 3, 1, {64}},
                      Layout{"uniform8", 1024, 0, 8, 0, Repeat(256, 4)},
                      Layout{"octave4bad", 1000, 1, 4, 0, {62, 62, 125, 250, 500}},
                      Layout{"zero", 0, 0, 2, 0, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pins, SerialByteOtherThanOneIsSerialEverywhere) {
  // A byte of 2 is stored as received, yet pins, names and formats all take it as serial.
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  e->SetByte(5, 2);
  // In these pairs 29 carries the id of the changed property, 3 the number of pins and 7 the index
  // of the pin described. Serial output is therefore one count of 1 followed by one record.
  EXPECT_EQ((std::vector<Call>{{29, 5}, {3, 1}, {7, 0}}), Calls(e->records()));
  EXPECT_EQ((std::vector<int32_t>{1024}), configtest::PublishedPinLengths(e->records()));
  // A start value that is neither 1 nor 2 shows whether the effect wrote the byte at all.
  uint8_t stored = 0xEE;
  e->GetPropertyValue(5, &stored);
  EXPECT_EQ(2, stored);
  char name[32] = {};
  e->GetPinName(3, 1, name);
  EXPECT_STREQ("All Branch", name);
  PinFormat f{};
  EXPECT_EQ(1, e->GetPinFormat(0, 1, &f));
  EXPECT_EQ(1024, f.length);
  // 2 to 1 is a change of the byte, published again as the same single pin.
  e->ClearRecords();
  e->SetByte(5, 1);
  EXPECT_EQ((std::vector<Call>{{29, 5}, {3, 1}, {7, 0}}), Calls(e->records()));
}

// One GetPinFormat question: setup brings a newly loaded effect into the wanted state, then pin
// and direction are asked. The result is 0 for input, 1 for output and -1 for another direction,
// whatever the index.
struct FormatQuery {
  const char* name;
  std::function<void(host::Effect&)> setup;
  int32_t pin, direction;
  int32_t result;
  int32_t flags;   // expected formatFlags; 0 with length -1: record untouched
  int32_t length;  // expected length and length2; -1: untouched
};

// Only the named fields of the host's record are written; a direction other than 0 and 1 writes nothing.
TEST(Pins, GetPinFormatAnswersFromTheCurrentLayout) {
  auto none = [](host::Effect&) {};
  auto uniform3 = [](host::Effect& e) {
    e.SetInt(0, 0);
    e.SetInt(1, 3);
  };
  auto serial = [](host::Effect& e) { e.SetByte(5, 1); };
  // Changes the input format but not the frame size. The two then differ: the input pin still
  // answers 1024, while output 2 follows the format with 2048 >> 3 = 256.
  auto applied2048 = [](host::Effect& e) {
    PinFormat f = host::MakeInputFormat(2048);
    e.OnInputFormatChanged(0, 0, &f);
  };
  // An index outside the octave tree or beyond the single serial pin answers length 0 but still
  // result 1. The uniform tree does not look at the index: with 3 stages there are 8 pins, yet 20
  // and -3 also answer 1024 >> 3 = 128. The INT32 limits check that no index arithmetic goes
  // astray.
  const FormatQuery cases[] = {
      {"input", none, 0, 0, 0, 2, 1024},
      {"input, any index", none, 3, 0, 0, 2, 1024},
      {"input after a format of 2048: still the frame size", applied2048, 0, 0, 0, 2, 1024},
      {"output 0", none, 0, 1, 1, 65, 64},
      {"output 2", none, 2, 1, 1, 65, 128},
      {"output 4", none, 4, 1, 1, 65, 512},
      {"output 5, beyond the octave tree", none, 5, 1, 1, 65, 0},
      {"output -1", none, -1, 1, 1, 65, 0},
      {"output INT32_MIN", none, INT32_MIN, 1, 1, 65, 0},
      {"output INT32_MAX", none, INT32_MAX, 1, 1, 65, 0},
      {"output 2 after a format of 2048", applied2048, 2, 1, 1, 65, 256},
      {"uniform output 20", uniform3, 20, 1, 1, 65, 128},
      {"uniform output -3", uniform3, -3, 1, 1, 65, 128},
      {"serial output 0: what was published", serial, 0, 1, 1, 65, 1024},
      {"serial output 1: no such pin", serial, 1, 1, 1, 65, 0},
      {"serial output -1", serial, -1, 1, 1, 65, 0},
      {"direction 2", none, 0, 2, -1, 0, -1},
      {"direction -1", none, 0, -1, -1, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = testsupport::LoadBuilt(1024);
    ASSERT_TRUE(e);
    e->onCallback = nullptr;
    c.setup(*e);
    // Drops the callbacks caused by setup, so that the check for empty records at the end of the
    // loop speaks for the queries alone.
    e->ClearRecords();
    PinFormat f;
    // The fill pattern makes untouched bytes recognisable. The expected record is a copy of it
    // with the four named fields replaced, or with nothing replaced for an unknown direction, so a
    // stray write anywhere in the record fails the comparison.
    std::memset(&f, 0xA5, sizeof f);
    PinFormat expected = f;
    if (c.length >= 0) {
      expected.formatFlags = c.flags;
      expected.byteFlag = 1;
      expected.length = expected.length2 = c.length;
    }
    EXPECT_EQ(c.result, e->GetPinFormat(c.pin, c.direction, &f));
    EXPECT_EQ(0, std::memcmp(&expected, &f, sizeof f)) << "length " << f.length << " flags " << f.formatFlags;
    // A null record is a valid question: the result must be the same as with a record.
    EXPECT_EQ(c.result, e->GetPinFormat(c.pin, c.direction, nullptr)) << "null record";
    EXPECT_TRUE(e->records().empty());
  }
}

struct NameQuery {
  uint8_t serial;
  int32_t pin, direction;
  const char* text;  // null: nothing written
};

TEST(Pins, GetPinNameWritesExactlyTheNameAndItsZero) {
  // "Branch[255]" is 11 characters plus the zero, which makes the 12 bytes mentioned below. Longer
  // numbers keep their first 11 characters: 100000 becomes "Branch[1000" without its bracket. On
  // the input side pin 0 alone has a name; in serial mode the output index does not matter.
  const NameQuery cases[] = {
      {0, 0, 0, "Input"},
      {0, 1, 0, nullptr},
      {0, -1, 0, nullptr},
      {0, 0, 2, nullptr},
      {0, 0, -1, nullptr},
      {0, 0, 1, "Branch[0]"},
      {0, 4, 1, "Branch[4]"},
      {0, 255, 1, "Branch[255]"},
      {0, -1, 1, "Branch[-1]"},
      {0, 100000, 1, "Branch[1000"},  // no pin: cut to the 12 bytes the largest real name takes
      {0, INT32_MIN, 1, "Branch[-214"},
      {1, 0, 1, "All Branch"},
      {1, 7, 1, "All Branch"},
      {1, 0, 0, "Input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "serial " << int{c.serial} << " pin " << c.pin << " direction " << c.direction);
    auto e = configtest::Fresh();
    ASSERT_TRUE(e);
    e->SetByte(5, c.serial);
    char name[40];
    std::memset(name, 0x5A, sizeof name);
    char expected[40];
    std::memset(expected, 0x5A, sizeof expected);
    // Copies the terminating zero as well and leaves the rest at 0x5A, so the comparison also
    // fails if the effect pads the host's buffer or writes past the zero.
    if (c.text) std::memcpy(expected, c.text, std::strlen(c.text) + 1);
    // The answer is true even where nothing is written, so a caller cannot tell a missing name
    // from the return value.
    EXPECT_TRUE(e->GetPinName(c.pin, c.direction, name));
    // The printed text is bounded by the buffer size because a buffer left unwritten contains no
    // zero.
    EXPECT_EQ(0, std::memcmp(expected, name, sizeof name)) << std::string(name, strnlen(name, sizeof name));
    EXPECT_TRUE(e->GetPinName(c.pin, c.direction, nullptr));
  }
}

// --- input format ---------------------------------------------------------------------------------------

struct FormatCase {
  const char* name;
  int32_t flags;
  int32_t length;
  int32_t hostAnswer;  // the length the host reports at code 8 after code 6; 0: what it was given
  // Empty when the format is ignored. A bad length is not ignored: the record is still passed on
  // and the two notifications still follow.
  std::vector<Call> calls;
  std::vector<int32_t> lengths;  // published pin lengths
  const std::string* info;       // "Info ORVS" afterwards
};

using Apply = std::function<void(host::Effect&, PinFormat&)>;

// Once the pins are published, GetPinFormat answers what the host was told for every announced pin.
void ExpectPinsAgreeWithGetPinFormat(host::Effect& e) {
  // Walks the announced pins only, because GetPinFormat also answers for indexes that no pin has.
  for (int32_t k = 0; k < e.announcedOutputPins(); ++k) {
    PinFormat f{};
    e.GetPinFormat(k, 1, &f);
    EXPECT_EQ(e.outputPins()[static_cast<size_t>(k)].length, f.length) << "pin " << k;
  }
}

// Runs the same cases through whichever entry point apply calls, so both must produce identical
// callbacks. Each case starts from a new effect with four octave stages.
void RunFormatCases(const Apply& apply) {
  // Closes every accepted change: notifications for the info text (2) and the input pin type (4),
  // sent after any pins are published.
  const std::vector<Call> tail = {{29, 2}, {29, 4}};
  // Flags 1 and 64 are ignored when alone but accepted together as 65; 2 is accepted with or
  // without 1. An accepted format goes to the host with code 6 and is read back with code 8, and
  // the length read back sets the pins. A bad length stops before the read: 1000 leaves a
  // remainder of 8 with 16, and -64 is refused although it is a multiple of 16.
  const FormatCase cases[] = {
      {"flags 1", 1, 2048, 0, {}, {}, &kDelay465},
      {"flags 64", 64, 2048, 0, {}, {}, &kDelay465},
      {"flags 0", 0, 2048, 0, {}, {}, &kDelay465},
      {"flags 65", 65, 2048, 0, Join(Join({{6, 0}, {8, 0}}, PublishCalls(5)), tail), {128, 128, 256, 512, 1024}, &kDelay465},
      {"flags 2", 2, 2048, 0, Join(Join({{6, 0}, {8, 0}}, PublishCalls(5)), tail), {128, 128, 256, 512, 1024}, &kDelay465},
      {"flags 3", 3, 2048, 0, Join(Join({{6, 0}, {8, 0}}, PublishCalls(5)), tail), {128, 128, 256, 512, 1024}, &kDelay465},
      {"length 1000: bad, not re-read", 2, 1000, 0, Join({{6, 0}}, tail), {}, &kBadLength16},
      {"negative length: bad", 2, -64, 0, Join({{6, 0}}, tail), {}, &kBadLength16},
      {"length 0: good", 2, 0, 0, Join(Join({{6, 0}, {8, 0}}, PublishCalls(5)), tail), {0, 0, 0, 0, 0}, &kDelay465},
      {"host keeps 512", 2, 2048, 512, Join(Join({{6, 0}, {8, 0}}, PublishCalls(5)), tail), {32, 32, 64, 128, 256},
       &kDelay465},
      {"host answers 1000: bad after the re-read, published for it", 2, 2048, 1000,
       Join(Join({{6, 0}, {8, 0}}, PublishCalls(5)), tail), {62, 62, 125, 250, 500}, &kBadLength16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = configtest::Fresh();
    ASSERT_TRUE(e);
    if (c.hostAnswer != 0) {
      // A local copy for the capture by value, since the hook is called after this block has
      // ended.
      const int32_t answer = c.hostAnswer;
      e->onCallback = [answer](host::Effect& self, const host::CallbackRecord& r) -> std::optional<int32_t> {
        // Acts while the effect is passing its format on, so the read with code 8 that follows
        // finds the altered length. Given 2048 with the host keeping 512, the pins become 32, 32,
        // 64, 128 and 256.
        if (r.code == kHostSetInputFormat) self.settings().inputFormat = host::MakeInputFormat(answer);
        return std::nullopt;
      };
    }
    PinFormat given = HostFormat(c.length, c.flags);
    // Taken before the call because the effect writes byteFlag into the host's own record.
    const PinFormat before = given;
    apply(*e, given);
    e->onCallback = nullptr;
    const auto& records = e->records();
    EXPECT_EQ(c.calls, Calls(records));
    EXPECT_EQ(c.lengths, configtest::PublishedPinLengths(records));
    for (const auto& r : records) {
      if (r.code == kHostSetOutputFormat) {
        // Takes the length from the record itself, as the lengths were compared above; this checks
        // the remaining bytes.
        const PinFormat expected = OutputRecord(r.pin.length);
        EXPECT_EQ(0, std::memcmp(&expected, &r.pin, sizeof expected));
      }
      if (r.code == kHostSetInputFormat) {
        // The host's own record, passed on with only byteFlag set.
        EXPECT_EQ(reinterpret_cast<intptr_t>(&given), r.b);
        PinFormat expected = before;
        expected.byteFlag = 1;
        EXPECT_EQ(0, std::memcmp(&expected, &r.pin, sizeof expected));
      }
    }
    EXPECT_EQ(c.calls.empty() ? 0 : 1, given.byteFlag);
    if (!c.lengths.empty()) ExpectPinsAgreeWithGetPinFormat(*e);
    EXPECT_EQ(*c.info, configtest::Text(*e, 2));
    // The pin count follows tree and stages, not the length, so it stays at 5 even when nothing is
    // published.
    EXPECT_EQ(5, e->announcedOutputPins());
    EXPECT_TRUE(e->violations().empty());
  }
}

TEST(InputFormat, ThroughOnInputFormatChanged) {
  RunFormatCases([](host::Effect& e, PinFormat& f) { EXPECT_EQ(0, e.OnInputFormatChanged(0, 0, &f)); });
}

TEST(InputFormat, ThroughTheInputPinTypeProperty) {
  RunFormatCases([](host::Effect& e, PinFormat& f) { e.OnPropertyChanged(4, &f); });
}

TEST(InputFormat, OtherPinsAndNullRecordsAreIgnored) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  PinFormat f = HostFormat(2048, 2);
  // Ignored input also returns 0, so the return value does not show whether a format was taken;
  // the untouched byteFlag and the empty records do.
  EXPECT_EQ(0, e->OnInputFormatChanged(1, 0, &f));
  EXPECT_EQ(0, e->OnInputFormatChanged(-1, 0, &f));
  EXPECT_EQ(0, e->OnInputFormatChanged(0, 0, nullptr));
  e->OnPropertyChanged(4, nullptr);
  EXPECT_EQ(0, f.byteFlag);
  EXPECT_TRUE(e->records().empty());
}

TEST(InputFormat, StageCountFollowsTheNewLength) {
  // After a format of 48 (a multiple of 16), five stages make it bad and four make it good again.
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  PinFormat f = host::MakeInputFormat(48);
  e->OnInputFormatChanged(0, 0, &f);
  // 48 >> 4 = 3 for the two lowest branches, then 6, 12 and 24, together 48 again. With five
  // stages 48 leaves a remainder of 16 with 32, hence the bad text below.
  EXPECT_EQ((std::vector<int32_t>{3, 3, 6, 12, 24}), host::PublishedLengths(e->outputPins()));
  e->SetInt(1, 5);
  EXPECT_EQ("Bad Length of Input Signal!! (lenght must be multiple of 32)", configtest::Text(*e, 2));
  e->SetInt(1, 4);
  EXPECT_EQ(kDelay465, configtest::Text(*e, 2));
}

// --- frame size and sample rate ---------------------------------------------------------------------------

struct FrameCase {
  const char* name;
  // The second argument of OnFrameSizeChanged. A value other than 1 makes the effect ignore the
  // call, even when the frame size is new.
  int32_t frameSize, second;
  int32_t hostFlags;   // flags of the input format the host reports
  int32_t hostLength;  // its length; the host's frame size follows frameSize
  std::vector<Call> calls;
  std::vector<int32_t> lengths;
  const std::string* info;
};

TEST(FrameSize, FollowsTheHostsInputFormat) {
  // The first code 8 fetches the host's flags, the second the length to publish. With bit 2 the
  // new frame size is checked in between, and a bad one ends the work after one read. Without bit
  // 2 the pins follow the host's length alone: frame size 2048 with length 512 gives 32, 32, 64,
  // 128 and 256.
  const FrameCase cases[] = {
      {"bit 2: the frame size becomes the input length", 2048, 1, 2, 2048,
       Join(Join({{8, 0}, {8, 0}}, PublishCalls(5)), {{29, 2}}), {128, 128, 256, 512, 1024}, &kDelay465},
      {"no bit 2: the length is still re-read and the pins republished", 2048, 1, 65, 1024,
       Join(Join({{8, 0}, {8, 0}}, PublishCalls(5)), {{29, 2}}), {64, 64, 128, 256, 512}, &kDelay465},
      {"no bit 2, host's length changed", 2048, 1, 65, 512,
       Join(Join({{8, 0}, {8, 0}}, PublishCalls(5)), {{29, 2}}), {32, 32, 64, 128, 256}, &kDelay465},
      {"bit 2, bad frame size: no re-read", 1000, 1, 2, 1000, {{8, 0}, {29, 2}}, {}, &kBadLength16},
      {"bit 2, host's length bad: bad after the re-read, published for it", 2048, 1, 2, 1000,
       Join(Join({{8, 0}, {8, 0}}, PublishCalls(5)), {{29, 2}}), {62, 62, 125, 250, 500}, &kBadLength16},
      {"no bit 2, host's length bad", 2048, 1, 65, 1000, Join(Join({{8, 0}, {8, 0}}, PublishCalls(5)), {{29, 2}}),
       {62, 62, 125, 250, 500}, &kBadLength16},
      {"second value 0", 2048, 0, 2, 2048, {}, {}, &kDelay465},
      {"second value 2", 2048, 2, 2, 2048, {}, {}, &kDelay465},
      {"same frame size", 1024, 1, 2, 1024, {}, {}, &kDelay465},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = configtest::Fresh();
    ASSERT_TRUE(e);
    // The host's side has to be in place before the call, because the effect reads the input
    // format back from it during the call.
    e->settings().frameSize = c.frameSize;
    e->settings().inputFormat = host::MakeInputFormat(c.hostLength, c.hostFlags);
    e->OnFrameSizeChanged(c.frameSize, c.second);
    EXPECT_EQ(c.calls, Calls(e->records()));
    EXPECT_EQ(c.lengths, configtest::PublishedPinLengths(e->records()));
    if (!c.lengths.empty()) ExpectPinsAgreeWithGetPinFormat(*e);
    EXPECT_EQ(*c.info, configtest::Text(*e, 2));
    PinFormat f{};
    e->GetPinFormat(0, 0, &f);
    // The input pin reports the effect's frame size, not the host's input length. It takes the new
    // value even when that is bad, such as 1000, and stays at 1024 when the call is ignored.
    EXPECT_EQ(c.calls.empty() ? 1024 : c.frameSize, f.length);
    EXPECT_TRUE(e->violations().empty());
  }
}

TEST(SampleRate, ANewRateSendsExactlyTheTwoTextNotifications) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  e->OnSampleRateChanged(48000, 1);
  e->OnSampleRateChanged(32000, 0);
  // Had this call or the one before stored 32000, the later call with 1 would be no change and
  // send nothing. The test thus also shows that ignored calls leave the rate alone.
  e->OnSampleRateChanged(32000, 2);
  EXPECT_TRUE(e->records().empty());
  e->OnSampleRateChanged(32000, 1);
  EXPECT_EQ((std::vector<Call>{{29, 6}, {29, 7}}), Calls(e->records()));
  for (const auto& r : e->records()) EXPECT_EQ(0, r.b);
  // 32000 >> 4 = 2000 for the two lowest branches, doubling up to 16000 for the highest.
  EXPECT_EQ("  2000.0  |  2000.0  |  4000.0  |  8000.0  |  16000.0  [Hz]", configtest::Text(*e, 6));
  EXPECT_EQ(kDelay465, configtest::Text(*e, 2));
}

}  // namespace
