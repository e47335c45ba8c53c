/*
 * Tests the caption defaults, clip captions and default logo through the intake of a test store.
 * The first suite runs on both file and memory stores; DefaultLogoTest runs on file stores alone,
 * because registering needs a storage root, and a last plain test shows the refusal in memory.
 * Most refusal tests first store a good value, then check that it survives the refused call.
 * Uploading a clip is what gives a test its open batch, so tests that save captions or expect a
 * mark upload first.
 */
#include "local/store/caption_settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "local/store/intake_test_support.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

using testing::codeOf;
using testing::IntakeStoreTest;
using testing::StoreKind;

// Each of these is the shortest input isLogoImage accepts for its kind: 9, 4 and 6 bytes. Taking
// one byte off any of them makes it unsupported.
const std::vector<std::uint8_t> kPng = {137, 80, 78, 71, 13, 10, 26, 10, 0};
const std::vector<std::uint8_t> kJpeg = {255, 216, 255, 224};
const std::vector<std::uint8_t> kGif = {'G', 'I', 'F', '8', '9', 'a'};

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class CaptionSettingsTest : public IntakeStoreTest {
 protected:
  // The settings belong to the intake and are returned by reference, so every call in a test works
  // on the same object.
  CaptionSettings& settings() { return intake().captionSettings(); }
};

TEST_P(CaptionSettingsTest, ModeAndQualityTakeOnlyTheirValues) {
  EXPECT_EQ(settings().mode(), "shared");
  EXPECT_EQ(settings().quality(), "medium");
  settings().setMode("individual");
  settings().setQuality("high");
  // The match is exact: another case, a trailing space or an empty text is refused.
  for (const std::string bad : {"", "Individual", "both", "shared "}) {
    EXPECT_EQ(codeOf([&] { settings().setMode(bad); }), "invalid_spec");
  }
  for (const std::string bad : {"", "HIGH", "low"}) {
    EXPECT_EQ(codeOf([&] { settings().setQuality(bad); }), "invalid_spec");
  }
  EXPECT_EQ(settings().mode(), "individual");
  EXPECT_EQ(settings().quality(), "high");
  settings().setQuality("economy");
  // A second object on the same ledger reads the value, which shows that it lives in the database
  // row and not in the object.
  EXPECT_EQ(CaptionSettings(ledger()).quality(), "economy");
}

TEST_P(CaptionSettingsTest, LogoBytesMustBeAnImageBySignature) {
  const struct {
    std::vector<std::uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {kPng, true},
      {{137, 80, 78, 71, 13, 10, 26, 10}, false},  // a PNG needs more than its 8-byte signature
      {kJpeg, true},
      {{255, 216, 255}, false},
      {kGif, true},
      {{'G', 'I', 'F', '8', '7'}, false},
      {{'G', 'I', 'F', '7', '9', 'a'}, false},
      {{}, false},
      {{'<', 's', 'v', 'g', '>', ' ', ' ', ' ', ' ', ' '}, false},
  };
  // Puts a known logo in place so that a refused save has something to leave untouched.
  settings().saveLogo("first.png", kPng);
  for (const auto& c : cases) {
    // codeOf gives an empty string when nothing is thrown, so the accepted cases expect "".
    EXPECT_EQ(codeOf([&] { settings().saveLogo("logo", c.bytes); }),
              c.accepted ? "" : "unsupported_mark");
    if (!c.accepted) {
      EXPECT_EQ(settings().logoName(), "first.png");
    }
    // An accepted case has just replaced the logo with one named "logo"; this sets "first.png"
    // back for the next case.
    settings().saveLogo("first.png", kPng);
  }
  settings().clearLogo();
  EXPECT_FALSE(settings().logoName());
  // Clearing empties the three columns but keeps the row, which the other defaults need.
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_defaults WHERE logo_id IS NULL AND logo_bytes IS "
                  "NULL AND logo_name IS NULL"),
            1);
}

TEST_P(CaptionSettingsTest, CaptionLengthKindAndOpenBatch) {
  const auto clip = upload();
  // 120 code points, some outside the Basic Multilingual Plane.
  const std::string longest = repeat("\xF0\x9F\x8E\xAC", 20) + repeat("a", 100);
  settings().save(clip, longest);
  EXPECT_EQ(settings().clip(clip)->value, longest);
  EXPECT_EQ(codeOf([&] { settings().save(clip, longest + "b"); }), "invalid_spec");
  EXPECT_EQ(codeOf([&] { settings().save(clip, "hi", "auto"); }), "invalid_spec");
  // An unknown clip gets the same code as a clip of a closed batch, because one query answers
  // both.
  EXPECT_EQ(codeOf([&] { settings().save("no-such-clip", "hi"); }), "batch_closed");
  EXPECT_EQ(settings().clip(clip)->value, longest);
  EXPECT_EQ(settings().clip(clip)->kind, "manual");
  EXPECT_FALSE(settings().clip(clip)->segments);

  // The clip's row stays, but no batch is open any more, so the same clip can no longer be saved
  // while its caption can still be read.
  db().exec("UPDATE batches SET status = 'submitted'");
  EXPECT_EQ(codeOf([&] { settings().save(clip, "late"); }), "batch_closed");
  EXPECT_EQ(settings().clip(clip)->value, longest);
}

TEST_P(CaptionSettingsTest, SpeechSegmentsAreCheckedAndKept) {
  const auto clip = upload();
  // The second segment starts at 1.5, exactly where the first ends; neighbours may touch.
  const Json good = Json::parse(R"([{"start":0,"end":1.5,"text":"one"},
                                     {"start":1.5,"end":3,"text":"two"}])");
  settings().save(clip, "one two", "speech", good);
  const auto stored = settings().clip(clip);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kind, "speech");
  EXPECT_EQ(stored->segments, good);

  Json tooMany = Json::array();
  // The loop runs from 0 to 1000 inclusive and makes 1001 valid segments, one over the limit, so
  // only the count can be the reason for the refusal.
  for (int i = 0; i <= 1000; ++i) tooMany.push_back({{"start", i}, {"end", i + 1}, {"text", "x"}});
  // Each entry breaks one rule: no array around the segment, a negative start, an end equal to the
  // start, a start given as text, a missing text, a text that is a number, a segment that is no
  // object, 121 code points, and too many segments.
  const Json bad[] = {
      Json::parse(R"({"start":0,"end":1,"text":"x"})"),
      Json::parse(R"([{"start":-0.1,"end":1,"text":"x"}])"),
      Json::parse(R"([{"start":1,"end":1,"text":"x"}])"),
      Json::parse(R"([{"start":"0","end":1,"text":"x"}])"),
      Json::parse(R"([{"start":0,"end":1}])"),
      Json::parse(R"([{"start":0,"end":1,"text":7}])"),
      Json::parse(R"([["start",0]])"),
      Json::array({{{"start", 0}, {"end", 1}, {"text", repeat("x", 121)}}}),
      tooMany,
  };
  for (const auto& segments : bad) {
    // Cut to 80 characters because the last list would otherwise fill the output.
    SCOPED_TRACE(segments.dump().substr(0, 80));
    EXPECT_EQ(codeOf([&] { settings().save(clip, "changed", "speech", segments); }),
              "invalid_spec");
  }
  EXPECT_EQ(settings().clip(clip)->value, "one two");
  EXPECT_EQ(settings().clip(clip)->segments, good);

  // With one segment removed the list has exactly 1000, which is still allowed.
  tooMany.erase(tooMany.end() - 1);
  EXPECT_EQ(codeOf([&] { settings().save(clip, "many", "speech", tooMany); }), "");
  // Saving without segments must also drop the 1000 stored just before, not only change the text.
  settings().save(clip, "manual now");
  EXPECT_FALSE(settings().clip(clip)->segments);
}

TEST_P(CaptionSettingsTest, NoDefaultLogoRegistersNothing) {
  upload();
  EXPECT_FALSE(intake().defaultLogoForOpenBatch());
  EXPECT_EQ(count("SELECT COUNT(*) FROM marks"), 0);
}

TEST_P(CaptionSettingsTest, DefaultLogoWithoutAnOpenBatchIsNone) {
  settings().saveLogo("logo.png", kPng);
  // A logo is stored but nothing was uploaded, so there is no batch to hold a mark.
  EXPECT_FALSE(intake().defaultLogoForOpenBatch());
}

INSTANTIATE_TEST_SUITE_P(Stores, CaptionSettingsTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory),
                         testing::storeKindName);

// The default logo becomes a file under the storage root, so only file stores can register it.
class DefaultLogoTest : public IntakeStoreTest {};

TEST_P(DefaultLogoTest, RegisteringTwiceGivesTheSameMarkAndOneFile) {
  // The root is dereferenced without a check, which holds only because this suite is set up with
  // file stores.
  const auto& root = *ledger().storageRoot();
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string extension;
    std::string kind;
  } cases[] = {{kPng, "png", "png"}, {kGif, "gif", "video"}, {kJpeg, "jpg", "jpeg"}};
  upload();
  // The three logos go through one batch. Each save makes a new logo id and so a new path, which
  // is why six registrations leave three marks at the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    intake().captionSettings().saveLogo("brand." + c.extension, c.bytes);
    const auto first = intake().defaultLogoForOpenBatch();
    const auto second = intake().defaultLogoForOpenBatch();
    ASSERT_TRUE(first);
    // Compares both id and kind, so a second mark of the same kind would fail here.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->kind, c.kind);

    const auto logoId = db().execAndGet("SELECT logo_id FROM local_defaults").getString();
    const fs::path file = fs::path(root) / "watermarks" / (logoId + "." + c.extension);
    EXPECT_EQ(testing::readFile(file), std::string(c.bytes.begin(), c.bytes.end()));
    // The rename has taken the temporary twin away.
    EXPECT_FALSE(fs::exists(file.string() + ".writing"));
    SQLite::Statement mark(db(),
                           "SELECT name, object_key, status, declared_bytes, stored_bytes "
                           "FROM marks WHERE id = ?");
    mark.bind(1, first->id);
    ASSERT_TRUE(mark.executeStep());
    EXPECT_EQ(mark.getColumn(0).getString(), "brand." + c.extension);
    EXPECT_EQ(mark.getColumn(1).getString(), file.string());
    EXPECT_EQ(mark.getColumn(2).getString(), "ready");
    EXPECT_EQ(mark.getColumn(3).getInt64(), static_cast<long long>(c.bytes.size()));
    EXPECT_EQ(mark.getColumn(4).getInt64(), static_cast<long long>(c.bytes.size()));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM marks"), 3);
}

TEST_P(DefaultLogoTest, AnExistingFileIsNotRewritten) {
  upload();
  intake().captionSettings().saveLogo("brand.png", kPng);
  const auto logoId = db().execAndGet("SELECT logo_id FROM local_defaults").getString();
  const fs::path file = fs::path(*ledger().storageRoot()) / "watermarks" / (logoId + ".png");
  // A file with other content is placed under the exact name before the first registration. If
  // registering wrote the logo anyway, "kept" would be gone.
  testing::writeFile(file, "kept");
  ASSERT_TRUE(intake().defaultLogoForOpenBatch());
  EXPECT_EQ(testing::readFile(file), "kept");
}

// Every panel start registers the default logo: once its file is written, the stored bytes (up
// to 64 MiB) are not read again.
TEST_P(DefaultLogoTest, ALogoWithItsFileIsRegisteredWithoutReadingItsBytes) {
  upload();
  intake().captionSettings().saveLogo("brand.png", kPng);
  std::vector<std::string> statements;
  // SQLite takes a plain function pointer, so the lambda captures nothing and reaches the vector
  // through the context pointer. For SQLITE_TRACE_STMT the third argument is the prepared
  // statement.
  const auto trace = [](unsigned, void* into, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<std::vector<std::string>*>(into)->push_back(sql != nullptr ? sql : "");
    return 0;
  };
  sqlite3_trace_v2(db().getHandle(), SQLITE_TRACE_STMT, trace, &statements);
  const auto readsTheBytes = [&] {
    return std::count_if(statements.begin(), statements.end(), [](const std::string& sql) {
      // Matches the SELECT that loads the blob but not the one asking for its length, where a
      // closing parenthesis stands between "logo_bytes" and " FROM".
      return sql.find("logo_bytes FROM") != std::string::npos;
    });
  };
  const auto first = intake().defaultLogoForOpenBatch();
  EXPECT_EQ(readsTheBytes(), 1) << "the first registration writes the file from the bytes";
  statements.clear();
  const auto again = intake().defaultLogoForOpenBatch();
  // The callback writes into a local vector, so it is removed before that vector goes out of
  // scope.
  sqlite3_trace_v2(db().getHandle(), 0, nullptr, nullptr);
  EXPECT_EQ(readsTheBytes(), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(again, first);
}

// A worker stores a logo through a connection of its own; the ledger's connection sees it.
TEST_P(DefaultLogoTest, ALogoStoredThroughItsOwnConnectionIsTheDefault) {
  auto& settings = intake().captionSettings();
  const auto file = settings.storeFile();
  ASSERT_TRUE(file);
  CaptionSettings::saveLogoInFile(*file, "brand.gif", kGif);
  EXPECT_EQ(settings.logoName(), "brand.gif");
  EXPECT_EQ(codeOf([&] {
              // The bytes decide, not the name: three arbitrary bytes called "notes.png" are
              // refused, and the logo stored before stays.
              CaptionSettings::saveLogoInFile(*file, "notes.png", {1, 2, 3});
            }),
            "unsupported_mark");
  EXPECT_EQ(settings.logoName(), "brand.gif");
  upload();
  const auto mark = intake().defaultLogoForOpenBatch();
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->kind, "video");
}

INSTANTIATE_TEST_SUITE_P(Stores, DefaultLogoTest, ::testing::Values(StoreKind::file),
                         testing::storeKindName);

// Saving a logo works in memory; only turning it into a file fails. The upload comes first so that
// there is an open batch and the call gets as far as the storage root check, which throws before a
// mark is inserted.
TEST(DefaultLogoMemoryTest, InMemoryStoreCannotRegisterTheDefaultLogo) {
  auto ledger = Ledger::memory();
  Intake intake(ledger);
  intake.addUpload(1, "clip.mp4", std::nullopt);
  intake.captionSettings().saveLogo("brand.png", kPng);
  EXPECT_EQ(codeOf([&] { intake.defaultLogoForOpenBatch(); }), "unsupported_mark");
  EXPECT_FALSE(intake.captionSettings().storeFile());
  EXPECT_EQ(ledger.database().execAndGet("SELECT COUNT(*) FROM marks").getInt64(), 0);
}

}  // namespace
}  // namespace vantle
