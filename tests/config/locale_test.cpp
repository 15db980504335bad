// The texts read the same in a process whose locale has a decimal comma. The host's process may set one
// (setlocale(LC_ALL, "") on a German system); under Windows the C runtime's locale belongs to the whole
// process, so the host's choice reaches the module. A program of its own: the locale stays set.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConfigSupport.h"

namespace {

#if defined(_WIN32)
constexpr const char* kCommaLocale = "German_Germany.1252";
#else
constexpr const char* kCommaLocale = "de_DE.UTF-8";
#endif

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

TEST(Locale, TextsKeepTheirPointUnderADecimalCommaLocale) {
  if (!std::setlocale(LC_ALL, kCommaLocale)) {
    const std::string why = std::string("the locale ") + kCommaLocale + " cannot be set on this machine";
    std::printf("%s\n", why.c_str());
    if (UnderCi()) FAIL() << why << " (CI needs it; scripts/deps makes it)";
    GTEST_SKIP() << why;
  }
  // The locale is in force for this process's C runtime: the library itself writes a comma now.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ("0,5", probe);

  const struct {
    int32_t tree, stages, id;
    const char* text;
  } cases[] = {
      {1, 4, 6, "  3000.0  |  3000.0  |  6000.0  |  12000.0  |  24000.0  [Hz]"},
      {1, 4, 7, "  0-1.50 | 1.50-3.00 | 3.00-6.00 | 6.00-12.00 | 12.0-24.0  [kHz]"},
      {0, 4, 6, " 3000.0 [Hz] for all 16 bands"},
      {0, 4, 7, " 1500.0 [Hz] bandwidth for all bands"},
      {1, 4, 2, "A/S Bank delay: 465 samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tree " << c.tree << ", " << c.stages << " stages, id " << c.id);
    auto e = testsupport::LoadBuilt(1024, 48000);
    ASSERT_TRUE(e);
    e->SetInt(0, c.tree);
    e->SetInt(1, c.stages);
    EXPECT_EQ(c.text, configtest::Text(*e, c.id));
  }
  auto bad = testsupport::LoadBuilt(1000, 44100);
  ASSERT_TRUE(bad);
  EXPECT_EQ("Bad Length of Input Signal!! (lenght must be multiple of 16)", configtest::Text(*bad, 2));
  EXPECT_EQ("  86.1 [Hz] bandwidth for all bands", [&] {
    bad->SetInt(0, 0);
    bad->SetInt(1, 8);
    return configtest::Text(*bad, 7);
  }());
  std::setlocale(LC_ALL, "C");
}

}  // namespace
