#include "local/store/ai_preferences.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "local/store/intake_test_support.h"

namespace vantle {
namespace {

using testing::StoreKind;

class AiPreferenceRowTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  AiPreferenceRowTest()
      : _ledger(GetParam() == StoreKind::file
                    ? Ledger::file(_dir.filePath("store/vantle.sqlite").toStdString(),
                                   [] { return std::chrono::system_clock::time_point{}; })
                    : Ledger::memory([] { return std::chrono::system_clock::time_point{}; })),
        row(_ledger) {}

  std::string checkedAt() {
    auto value = _ledger.database().execAndGet("SELECT checked_at FROM ai_preferences");
    return value.isNull() ? "<null>" : value.getString();
  }

 private:
  QTemporaryDir _dir;
  Ledger _ledger;

 protected:
  AiPreferenceRow row;
};

TEST_P(AiPreferenceRowTest, KeyMaskMakesTheRowAndKeepsTheChoice) {
  EXPECT_EQ(row.read(), std::nullopt);
  // Without the row nothing can be chosen or checked.
  EXPECT_FALSE(row.choose("some/model", "full"));
  row.markChecked();
  EXPECT_EQ(row.read(), std::nullopt);

  row.saveKeyMask("••••1234");
  EXPECT_EQ(row.read(), (AiPreferences{std::nullopt, "••••1234", "short", false}));
  row.markChecked();
  EXPECT_EQ(checkedAt(), "1970-01-01T00:00:00.000000Z");
  EXPECT_TRUE(row.choose("some/model", "full"));
  EXPECT_EQ(row.read(), (AiPreferences{"some/model", "••••1234", "full", true}));

  // A new key keeps the choice and is not checked yet.
  row.saveKeyMask("••••5678");
  EXPECT_EQ(row.read(), (AiPreferences{"some/model", "••••5678", "full", false}));
}

TEST_P(AiPreferenceRowTest, ReplacingWithAChoiceLeavesOnlyThatChoice) {
  row.replaceWithChoice("job/model", "medium");
  EXPECT_EQ(row.read(), (AiPreferences{"job/model", std::nullopt, "medium", false}));
  row.saveKeyMask("••••1234");
  row.markChecked();
  row.replaceWithChoice("other/model", "full");
  EXPECT_EQ(row.read(), (AiPreferences{"other/model", std::nullopt, "full", false}));
}

INSTANTIATE_TEST_SUITE_P(Stores, AiPreferenceRowTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

}  // namespace
}  // namespace vantle
