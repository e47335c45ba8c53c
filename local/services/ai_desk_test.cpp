/*
 * Drives AiDesk against an in-memory ledger, a fake host that plays the keyring and a local AI
 * service with scripted replies. Each case builds a new fixture, so rows, host calls and request
 * counts start from nothing. The tests compare the failure code, the number of requests sent and
 * the rows left behind, which together show how far a call got before it stopped. runToEnd carries
 * each coroutine to its result or exception.
 */
#include "local/services/ai_desk.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local/channel/json.h"
#include "local/channel/quota_exception.h"
#include "local/channel/run_to_end.h"
#include "local/render/description_texts.h"
#include "local/testing/ai_service_stand_in.h"
#include "local/testing/fake_host.h"

namespace vantle {
namespace {

using std::chrono::milliseconds;
using testing::FakeHost;

using testing::Reply;
// The AI service with an empty model list unless a test lists some.
using DeskService = testing::AiServiceStandIn;

// A chat completion whose content is the model's JSON answer.
Reply answer(const std::string& description, const std::vector<std::string>& tags) {
  // The title is filled in so that a test can show it does not reach the stored row.
  return testing::completionAnswer(description, tags, "Ignored title");
}

// The number matters as much as the text: 12 words must be rejected by the short preset, 55 and 60
// must pass, and 101 is one too many.
std::string words(int count) { return testing::beachWords(count); }

// The host's keyring: what was written is read back.
void keepKeys(FakeHost& host, std::optional<std::string> initial = std::nullopt) {
  // With no initial value the keyring works but holds no key. A host on which this was not called
  // at all makes saveKey fail with "store_unavailable".
  host.keepSecret("togetherKey", std::move(initial));
}

constexpr TogetherLimits kTestLimits{milliseconds(3000), milliseconds(3000), milliseconds(3000),
                                     milliseconds(3000)};

struct DeskFixture {
  DeskFixture()
      : desk(ledger, platformSecretStore(host), TogetherClient(service.baseUrl(), kTestLimits)) {}

  // An empty string stands for success, which is why the tables below use "" as the code of a case
  // that works. Exceptions other than QuotaException are not caught and fail the test.
  template <typename T>
  std::string codeOf(QCoro::Task<T> task) {
    try {
      runToEnd(std::move(task));
    } catch (const QuotaException& error) {
      return error.code();
    }
    return "";
  }

  // The order of these members matters. `desk` is built from the three above it and keeps a
  // reference to the ledger, so it must be declared last, which also destroys it first.
  Ledger ledger = Ledger::memory();
  FakeHost host;
  DeskService service;
  AiDesk desk;
};

// Every column of a descriptions row as text, to see that a failure changed nothing.
std::vector<std::string> descriptionRow(Ledger& ledger, const std::string& id) {
  SQLite::Statement query(ledger.database(), "SELECT * FROM descriptions WHERE id = ?");
  query.bind(1, id);
  EXPECT_TRUE(query.executeStep());
  std::vector<std::string> row;
  for (int i = 0; i < query.getColumnCount(); ++i) {
    // NULL gets a text of its own, so a column that changes from NULL to an empty string still
    // shows as a difference.
    row.push_back(query.getColumn(i).isNull() ? "<null>" : query.getColumn(i).getString());
  }
  return row;
}

void addDescription(Ledger& ledger, const std::string& id, const std::string& locale) {
  // The description names batch b1, so the batch is made first; OR IGNORE allows a second
  // description in the same ledger.
  ledger.database().exec(
      "INSERT OR IGNORE INTO batches (id, status, created_at) VALUES ('b1', 'ready', 'then')");
  // The provider 'factual' marks text that no AI answer has replaced; a stored answer turns it
  // into 'together'. The word count of 3 likewise differs from that of any accepted answer.
  SQLite::Statement insert(ledger.database(),
                           "INSERT INTO descriptions (id, batch_id, asset_id, locale, title, "
                           "summary, tags, provider, word_count, created_at) "
                           "VALUES (?, 'b1', NULL, ?, 'Beach day', 'beach. Frame portrait.', "
                           "'[\"portrait\"]', 'factual', 3, 'then')");
  insert.bind(1, id);
  insert.bind(2, locale);
  insert.exec();
}

TEST(AiDesk, MasksAKeyByItsCodePoints) {
  EXPECT_EQ(keyMask(""), "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(keyMask("abcd"), "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(keyMask("sk-123456"), "\u2022\u2022\u2022\u20223456");
  EXPECT_EQ(keyMask("abcdef\U0001F600"), "\u2022\u2022\u2022\u2022def\U0001F600");
  // Three code points but six bytes: counting bytes would have shown a tail here.
  EXPECT_EQ(keyMask("ab\U0001F600"), "\u2022\u2022\u2022\u2022");
}

TEST(AiDesk, SavesOnlyKeysOfEightToTwoHundredUnitsWithoutLineBreaks) {
  struct Case {
    std::string key;
    bool accepted;
  };
  // The emoji cases tell UTF-16 units from the other ways to count. Five letters and an emoji are
  // 9 bytes but 7 units, so they are refused; 198 letters and an emoji are 202 bytes but 200
  // units, so they are accepted, and one letter more gives 201.
  const std::vector<Case> cases = {
      {std::string(7, 'k'), false},
      {std::string(8, 'k'), true},
      {std::string(200, 'k'), true},
      {std::string(201, 'k'), false},
      {"abcdefgh\n", false},
      {"abcd\refgh", false},
      {" abcdefg ", true},         // no trimming: blanks belong to the key
      {"abcdef\U0001F600", true},  // 8 units, 7 code points
      {"abcde\U0001F600", false},  // 7 units
      {std::string(198, 'k') + "\U0001F600", true},
      {std::string(199, 'k') + "\U0001F600", false},
  };
  for (const auto& c : cases) {
    DeskFixture f;
    keepKeys(f.host);
    if (c.accepted) {
      EXPECT_EQ(runToEnd(f.desk.saveKey(c.key)), keyMask(c.key)) << c.key;
      ASSERT_EQ(f.host.callsOf("togetherKey").size(), 1u);
      EXPECT_EQ(f.host.callsOf("togetherKey")[0].at("key"), c.key);
      // What a first save leaves: no model, the mask, the length "short" and not checked.
      const AiPreferences expected{std::nullopt, keyMask(c.key), "short", false};
      EXPECT_EQ(f.desk.preferences(), expected) << c.key;
    } else {
      EXPECT_EQ(f.codeOf(f.desk.saveKey(c.key)), "invalid_spec") << c.key;
      // A refused key must not even reach the host, so the check has to come before the write to
      // the secret store.
      EXPECT_TRUE(f.host.calls().empty()) << c.key;
      EXPECT_EQ(f.desk.preferences(), std::nullopt) << c.key;
    }
  }
}

TEST(AiDesk, StoresNothingWhenTheSecretStoreIsUnavailable) {
  // Two ways to have no keyring: the host does not know the call, or it answers with a failure.
  // Both must give the same code, and the absent row shows that the mask is saved only after the
  // secret was written.
  for (bool missing : {true, false}) {
    DeskFixture f;
    if (!missing) f.host.fail("togetherKey", "store_unavailable");
    EXPECT_EQ(f.codeOf(f.desk.saveKey("sk-abcdefgh")), "store_unavailable");
    EXPECT_EQ(f.desk.preferences(), std::nullopt);
  }
}

TEST(AiDesk, SavingAgainKeepsTheChoiceClearsTheCheckAndNeverStoresTheKey) {
  DeskFixture f;
  keepKeys(f.host);
  // The list is needed before check() and choose(), as both ask the service for it; saveKey() does
  // not.
  f.service.listModels({"meta/llama-chat", std::string(kRecommendedModel)});
  runToEnd(f.desk.saveKey("sk-first-key-0001"));
  runToEnd(f.desk.check());
  runToEnd(f.desk.choose("meta/llama-chat", "full"));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(f.desk.preferences(),
            (AiPreferences{"meta/llama-chat", keyMask("sk-first-key-0001"), "full", true}));

  runToEnd(f.desk.saveKey("sk-second-key-0002"));
  // The second save replaces the mask and clears the check, while the model and the length "full"
  // from before stay.
  EXPECT_EQ(f.desk.preferences(),
            (AiPreferences{"meta/llama-chat", "\u2022\u2022\u2022\u20220002", "full", false}));
  // Both keys start with 'sk-', and a mask shows just the last four characters, so a hit would
  // mean that more of a key was stored. Without coalesce a NULL column would turn the whole joined
  // text into NULL and hide the other one.
  SQLite::Statement leak(f.ledger.database(),
                         "SELECT count(*) FROM ai_preferences WHERE "
                         "instr(coalesce(key_mask, '') || coalesce(model_id, ''), 'sk-') > 0");
  ASSERT_TRUE(leak.executeStep());
  EXPECT_EQ(leak.getColumn(0).getInt(), 0);
}

TEST(AiDesk, ChecksTheKeyAgainstTheModelList) {
  struct Case {
    const char* name;
    bool keyStored;
    Reply models;
    std::string code;
  };
  // In the "no key" case the service would list a model, so the failure can come only from the
  // absent key. An empty list fails too, although the service accepted the request.
  const std::vector<Case> cases = {
      {"works", true, {200, R"([{"id": "m1"}])"}, ""},
      {"empty list", true, {200, "[]"}, "invalid_spec"},
      {"service failure", true, {401, "{}"}, "invalid_spec"},
      {"no key", false, {200, R"([{"id": "m1"}])"}, "invalid_spec"},
  };
  for (const auto& c : cases) {
    DeskFixture f;
    keepKeys(f.host);
    if (c.keyStored) runToEnd(f.desk.saveKey("sk-check-me-1"));
    f.service.models(c.models);
    EXPECT_EQ(f.codeOf(f.desk.check()), c.code) << c.name;
    // Without a saved key there is no row 1, so preferences() is empty and must not be
    // dereferenced.
    if (c.keyStored) {
      EXPECT_EQ(f.desk.preferences()->checked, c.code.empty()) << c.name;
    }
  }
}

TEST(AiDesk, ChoosesAfterCheckingLengthModelListAndRowInThatOrder) {
  struct Case {
    const char* name;
    bool keyInHost;
    bool rowStored;
    std::string model;
    std::string length;
    bool serviceFails;
    std::string code;
    std::size_t requests;
  };
  // The request count shows where choose() stopped: 0 for a refusal before the service is asked, 1
  // when the list was fetched. "no row 1" has a key in the host and a listed model, so it fails
  // only at the final write. "M1" against "m1" shows that model names are compared exactly.
  const std::vector<Case> cases = {
      {"unknown length", true, true, "m1", "long", false, "invalid_spec", 0},
      {"length names are exact", true, true, "m1", "Short", false, "invalid_spec", 0},
      {"empty model", true, true, "", "short", false, "invalid_spec", 0},
      {"no key yet", false, false, "m1", "short", false, "invalid_spec", 0},
      {"service fails", true, true, "m1", "short", true, "invalid_spec", 1},
      {"model not listed", true, true, "M1", "short", false, "model_unavailable", 1},
      {"no row 1", true, false, "m1", "medium", false, "invalid_spec", 1},
      {"stored", true, true, "m1", "medium", false, "", 1},
  };
  for (const auto& c : cases) {
    DeskFixture f;
    keepKeys(f.host, c.keyInHost ? std::optional<std::string>("sk-host-key-1") : std::nullopt);
    if (c.rowStored) {
      // The row is inserted directly because saveKey() would create key and row together, and the
      // cases need each without the other.
      f.ledger.database().exec(
          "INSERT INTO ai_preferences (id, key_mask, length_preset) VALUES (1, 'mask', 'short')");
    }
    if (c.serviceFails) {
      f.service.models({500, "{}"});
    } else {
      f.service.listModels({"m1", "m2"});
    }
    EXPECT_EQ(f.codeOf(f.desk.choose(c.model, c.length)), c.code) << c.name;
    EXPECT_EQ(f.service.paths().size(), c.requests) << c.name;
    if (c.rowStored) {
      // A refused choice must leave both columns as inserted, no model and "short"; only the last
      // case may change them, and then both at once.
      const AiPreferences stored = *f.desk.preferences();
      EXPECT_EQ(stored.modelId, c.code.empty() ? std::optional<std::string>("m1") : std::nullopt);
      EXPECT_EQ(stored.lengthPreset, c.code.empty() ? "medium" : "short") << c.name;
    }
  }
}

// A desk with a stored key and row 1, and one English description "d1".
struct GenerateFixture : DeskFixture {
  // The members of DeskFixture are ready before this body runs, so it can fill the ledger, the
  // keyring and the service. The defaults leave the model unset.
  explicit GenerateFixture(std::optional<std::string> model = std::nullopt,
                           const std::string& length = "short") {
    keepKeys(host, std::string("sk-generate-key"));
    SQLite::Statement insert(ledger.database(),
                             "INSERT INTO ai_preferences (id, model_id, key_mask, length_preset) "
                             "VALUES (1, ?, 'mask', ?)");
    if (model) {
      insert.bind(1, *model);
    } else {
      // Binding without a value stores NULL, which makes generate() fall back to the recommended
      // model.
      insert.bind(1);
    }
    insert.bind(2, length);
    insert.exec();
    addDescription(ledger, "d1", "en");
    service.listModels({"meta/llama-chat", std::string(kRecommendedModel)});
  }
};

TEST(AiDesk, GenerateCorrectsARejectedAnswerAndStoresTheSecond) {
  GenerateFixture f;
  // 12 words are below the 50 that the short preset asks for, so this answer is rejected and the
  // second one is requested.
  f.service.queueCompletion(answer(words(12), {"a", "b", "c"}));
  f.service.queueCompletion(
      answer("  " + words(60) + "\n", {"#Travel", "travel", " Beach ", "x#y", "##", "sun set"}));
  runToEnd(f.desk.generate("d1"));

  const std::vector<Json> requests = f.service.completionRequests();
  ASSERT_EQ(requests.size(), 2u);
  const Json& second = requests[1];
  EXPECT_EQ(second.at("model"), kRecommendedModel);
  EXPECT_EQ(second.at("max_tokens"), 256);
  ASSERT_EQ(second.at("messages").size(), 3u);
  const std::string prompt = generationPrompt("Beach day", "en", *lengthPreset("short"));
  // The first request holds the prompt alone. The second repeats it unchanged and adds the
  // rejected text as the assistant's turn and the reason as the user's, so the roles alternate.
  EXPECT_EQ(requests[0].at("messages"), (Json::array({{{"role", "user"}, {"content", prompt}}})));
  EXPECT_EQ(second.at("messages")[0], (Json{{"role", "user"}, {"content", prompt}}));
  EXPECT_EQ(second.at("messages")[1], (Json{{"role", "assistant"}, {"content", words(12)}}));
  EXPECT_EQ(second.at("messages")[2],
            (Json{{"role", "user"},
                  {"content",
                   "The previous answer was rejected: word count 12 is outside 50-100. Return "
                   "corrected JSON only."}}));

  // The time of the edit differs from run to run, so the query asks only whether it is set.
  SQLite::Statement query(f.ledger.database(),
                          "SELECT title, summary, tags, provider, length_preset, model_id, "
                          "word_count, edited_at IS NOT NULL FROM descriptions WHERE id = 'd1'");
  ASSERT_TRUE(query.executeStep());
  EXPECT_EQ(query.getColumn(0).getString(), "Beach day");  // the answer's title is ignored
  EXPECT_EQ(query.getColumn(1).getString(), words(60));
  // Six tags become three: "#Travel" loses its mark, "travel" repeats it in another case, " Beach
  // " is trimmed, and "x#y" and "##" are dropped.
  EXPECT_EQ(query.getColumn(2).getString(), R"(["Travel","Beach","sun set"])");
  EXPECT_EQ(query.getColumn(3).getString(), "together");
  EXPECT_EQ(query.getColumn(4).getString(), "short");
  EXPECT_EQ(query.getColumn(5).getString(), kRecommendedModel);
  EXPECT_EQ(query.getColumn(6).getInt(), 60);
  EXPECT_EQ(query.getColumn(7).getInt(), 1);
}

TEST(AiDesk, GenerateRetriesAServiceFailureWithOneCorrectedMessage) {
  GenerateFixture f("meta/llama-chat", "short");
  f.service.queueCompletion({500, R"({"error": "overloaded"})"});
  f.service.queueCompletion(answer(words(55), {"one", "two", "three"}));
  runToEnd(f.desk.generate("d1"));

  const std::vector<Json> requests = f.service.completionRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].at("model"), "meta/llama-chat");
  const std::string prompt = generationPrompt("Beach day", "en", *lengthPreset("short"));
  // A service failure leaves no answer to quote, so the second request is again one user message,
  // with the correction on a line after the prompt.
  EXPECT_EQ(
      requests[1].at("messages"),
      (Json::array({{{"role", "user"},
                     {"content", prompt + "\nThe previous answer was rejected: the service "
                                          "returned an error. Return corrected JSON only."}}})));
  SQLite::Statement query(f.ledger.database(),
                          "SELECT summary, model_id FROM descriptions WHERE id = 'd1'");
  ASSERT_TRUE(query.executeStep());
  EXPECT_EQ(query.getColumn(0).getString(), words(55));
  EXPECT_EQ(query.getColumn(1).getString(), "meta/llama-chat");
}

TEST(AiDesk, GenerateLeavesTheDescriptionAsItWasWhenBothAttemptsFail) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
  };
  // Each case fails twice in a different mix. The answer with 60 words has a fitting length and is
  // refused for its single tag; 101 words are one above the upper limit of 100; a reply with
  // status 200 that is not JSON counts as a service failure.
  const std::vector<Case> cases = {
      {"two rejections", {answer(words(12), {"a", "b", "c"}), answer(words(60), {"a"})}},
      {"two service failures", {{500, "{}"}, {200, "not json"}}},
      {"failure then rejection", {{401, "{}"}, answer(words(101), {"a", "b", "c"})}},
  };
  for (const auto& c : cases) {
    GenerateFixture f;
    for (const auto& reply : c.replies) f.service.queueCompletion(reply);
    // The whole row is read before the call, so a change to any column, not just the text, would
    // show.
    const std::vector<std::string> before = descriptionRow(f.ledger, "d1");
    EXPECT_EQ(f.codeOf(f.desk.generate("d1")), "content_generation_failed") << c.name;
    EXPECT_EQ(f.service.completionRequests().size(), 2u) << c.name;
    EXPECT_EQ(descriptionRow(f.ledger, "d1"), before) << c.name;
  }
}

TEST(AiDesk, GenerateRefusesBeforeAskingForAnAnswer) {
  struct Case {
    const char* name;
    std::function<void(GenerateFixture&)> setUp;
    std::string id;
    std::string code;
  };
  // A failing model list gives "content_generation_failed" here, while check() and choose() report
  // "invalid_spec" for it. The recommended model gets no exception: when the service does not list
  // it, generate() refuses it like a stored one.
  const std::vector<Case> cases = {
      {"unknown description", [](GenerateFixture&) {}, "d9", "not_found"},
      {"no row 1",
       [](GenerateFixture& f) { f.ledger.database().exec("DELETE FROM ai_preferences"); }, "d1",
       "invalid_spec"},
      {"stored length is no preset",
       [](GenerateFixture& f) {
         f.ledger.database().exec("UPDATE ai_preferences SET length_preset = 'long'");
       },
       "d1", "invalid_spec"},
      {"no key", [](GenerateFixture& f) { keepKeys(f.host, std::nullopt); }, "d1", "invalid_spec"},
      {"model listing fails",
       [](GenerateFixture& f) {
         f.service.models({503, "{}"});
       },
       "d1", "content_generation_failed"},
      {"recommended model no longer listed",
       [](GenerateFixture& f) { f.service.listModels({"meta/llama-chat"}); }, "d1",
       "model_unavailable"},
      {"stored model not listed",
       [](GenerateFixture& f) {
         f.ledger.database().exec("UPDATE ai_preferences SET model_id = 'gone/model'");
       },
       "d1", "model_unavailable"},
  };
  for (const auto& c : cases) {
    GenerateFixture f;
    // The set-up runs after the fixture has filled everything, so it can remove or overwrite one
    // part and leave the rest valid.
    c.setUp(f);
    // A good answer is waiting in the queue, so if generate() went on by mistake it would succeed
    // and change the row rather than fail for another reason.
    f.service.queueCompletion(answer(words(60), {"a", "b", "c"}));
    EXPECT_EQ(f.codeOf(f.desk.generate(c.id)), c.code) << c.name;
    EXPECT_TRUE(f.service.completionRequests().empty()) << c.name;
    // Index 7 is the provider column in table order. The row d1 is checked even when the case asks
    // for d9.
    EXPECT_EQ(descriptionRow(f.ledger, "d1")[7], "factual") << c.name;
  }
}

}  // namespace
}  // namespace vantle
