// The one reader of number settings, as a table of what a setting may hold.
#include "host_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "scoped_env.h"

namespace {

constexpr const char* kName = "VELK_TEST_NUMBER_SETTING";

TEST(HostSettings, NumbersAndWholeNumbersFromTheEnvironment) {
  struct setting_case {
    const char* text;                  // nullptr: unset
    // An empty optional is a refusal, distinct from the fallback 7.5 that an unset or empty
    // setting gives.
    std::optional<double> number;      // number_setting(kName, 7.5)
    std::optional<long long> whole;    // whole_setting(kName, 7)
  };
  // A negative or half-read text such as "3x" is refused by both readers, while "0.25" is refused
  // only as a whole number.
  const setting_case cases[] = {
      {nullptr, 7.5, 7},
      {"", 7.5, 7},
      {"0", 0.0, 0},
      {"12", 12.0, 12},
      {"0.25", 0.25, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"3x", std::nullopt, std::nullopt},
      {"x3", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"99999999999999999999", 1e20, std::nullopt},  // past a whole number's range
  };
  for (const auto& c : cases) {
    std::optional<ScopedEnv> set;
    // The override lives until the end of this pass, so both readers see the same text.
    if (c.text != nullptr) set.emplace(kName, c.text);
    else ::unsetenv(kName);
    const char* shown = c.text == nullptr ? "(unset)" : c.text;
    EXPECT_EQ(host::number_setting(kName, 7.5), c.number) << shown;
    EXPECT_EQ(host::whole_setting(kName, 7), c.whole) << shown;
  }
}

TEST(HostSettings, AFactorIsOneUnlessSet) {
  ::unsetenv(kName);
  EXPECT_EQ(host::factor_setting(kName), 1.0);
  // Zero is a value that was set, so it must not fall back to 1.0 as an unset factor does.
  ScopedEnv set(kName, "0");
  EXPECT_EQ(host::factor_setting(kName), 0.0);
}

}  // namespace
