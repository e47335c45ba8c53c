#include "local/app/pages/settings_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "local/app/pages/ai_service_card.h"
#include "local/app/pages/output_settings.h"
#include "local/app/state/controller_insides_test.h"
#include "local/testing/ai_service_stand_in.h"
#include "local/testing/fake_host.h"
#include "local/testing/wait_for.h"

namespace vantle {
namespace {

using std::chrono::milliseconds;
using testing::FakeHost;

class SettingsTest : public ::testing::Test {
 protected:
  // The ledger path comes from dir, which is declared earlier and so already exists here.
  SettingsTest() : ledger(Ledger::file(dir.filePath("data/vantle.sqlite").toStdString())) {}

  // Rows that must be in the ledger from the start have to be written before this call. Host
  // answers can also be set later, as long as they precede the action that asks for them.
  void make() {
    ControllerOptions options;
    options.togetherBase = ai.baseUrl();
    options.togetherLimits = {milliseconds(3000), milliseconds(3000), milliseconds(3000),
                              milliseconds(3000)};
    // The probe returns an empty report at once, so no test here depends on a network check.
    LinkProbe probe = [](std::string, milliseconds) -> QCoro::Task<ProbeReport> {
      co_return ProbeReport{};
    };
    controller = std::make_unique<EntitlementController>(
        host, ledger, std::move(probe), std::make_unique<YouTubeSession>(host), std::move(options));
    // Attached after the controller is built, so signals sent during its construction are not
    // counted, but before the page, so anything the page causes is.
    spy = std::make_unique<QSignalSpy>(controller.get(), &EntitlementController::changed);
    page = std::make_unique<SettingsPage>(*controller, copyFor("en"));
  }

  // The secret store keeps what is written; `refuseWrites` makes writing fail as a host without a
  // keyring does, while the key kept before still reads.
  void keepKeys(std::optional<std::string> kept = std::nullopt, bool refuseWrites = false) {
    // Shared ownership keeps the key alive after this function returns, and lets a later read see
    // what an earlier write stored.
    auto key = std::make_shared<std::optional<std::string>>(std::move(kept));
    host.answerWith("togetherKey", [key, refuseWrites](const Json& arguments) -> Json {
      if (arguments.at("op") == "write") {
        // Throwing before the assignment leaves the earlier key in place, so reads go on returning
        // it.
        if (refuseWrites) throw HostError("store_unavailable");
        *key = arguments.at("key").get<std::string>();
        return nullptr;
      }
      return *key ? Json(**key) : Json(nullptr);
    });
  }

  template <typename T>
  T* find(const char* name) const {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
    // void.
    T* widget = page->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // The field's object name ends in the current quality, so it is looked up by its prefix. The
  // result is null unless exactly one field matches.
  QComboBox* qualityField() const {
    const auto found =
        page->findChildren<QComboBox*>(QRegularExpression("^default-output-quality-"));
    return found.size() == 1 ? found.front() : nullptr;
  }
  bool shows(const char* name) const {
    // The page is never shown in these tests, so isVisible() would be false for every child.
    // isVisibleTo tells whether the widget would appear if the page did.
    QWidget* widget = page->findChild<QWidget*>(name);
    return widget != nullptr && widget->isVisibleTo(page.get());
  }
  // Reads hidden widgets too. A missing name yields a marker text, so a failed comparison says
  // which widget was absent.
  std::string text(const char* name) const {
    if (auto* label = page->findChild<QLabel*>(name)) return label->text().toStdString();
    if (auto* button = page->findChild<QPushButton*>(name)) return button->text().toStdString();
    return "<" + std::string(name) + " missing>";
  }
  void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
  // Lets the views take the controller's last notification.
  void settle() {
    EXPECT_TRUE(testing::turnPassed());
    page->refreshNow();
  }

  // Members are destroyed in reverse order: the page goes before the controller it refers to, and
  // the controller before the ledger and host it was given.
  QTemporaryDir dir;
  FakeHost host;
  Ledger ledger;
  testing::AiServiceStandIn ai;
  std::unique_ptr<EntitlementController> controller;
  std::unique_ptr<QSignalSpy> spy;
  std::unique_ptr<SettingsPage> page;
};

// ---- Output quality ----

TEST_F(SettingsTest, NotificationsAndLanguageSwitchesNeverWriteTheQuality) {
  make();
  ControllerInsides::captionSettings(*controller).setQuality("high");
  for (int i = 0; i < 10; ++i) {
    emit controller->changed();
    // Spanish comes at step 4 and Russian at step 6, so the remaining updates run in Russian and
    // the field must end with the Russian text.
    if (i == 4) page->setCopy(copyFor("es"));
    if (i == 6) page->setCopy(copyFor("ru"));
    ASSERT_TRUE(testing::turnPassed());
  }
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).quality(), "high");
  // The ten signals are the ones emitted by the loop. An eleventh would mean that an update or a
  // language switch had been taken for a user's choice.
  EXPECT_EQ(spy->count(), 10);  // no write-back notified on its own
  QComboBox* field = qualityField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->objectName().toStdString(), "default-output-quality-high");
  EXPECT_EQ(field->currentText().toStdString(), "Высокое качество");

  // A value stored elsewhere shows at the next update, and the field's name follows it.
  ControllerInsides::captionSettings(*controller).setQuality("economy");
  emit controller->changed();
  // No refreshNow() here: the notification alone has to bring the new value to the field.
  ASSERT_TRUE(testing::turnPassed());
  EXPECT_EQ(field->objectName().toStdString(), "default-output-quality-economy");
  EXPECT_EQ(field->currentIndex(), 0);
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).quality(), "economy");
}

TEST_F(SettingsTest, ChoosingAQualityStoresIt) {
  make();
  QComboBox* field = qualityField();
  ASSERT_NE(field, nullptr);
  const std::string before = ControllerInsides::captionSettings(*controller).quality();
  QTest::keyClick(field, Qt::Key_End);  // a user's choice: the last entry
  // Checked before settle(), so the choice must be stored while the key press is being handled.
  // The old value serves just the failure message.
  EXPECT_EQ(ControllerInsides::captionSettings(*controller).quality(), "high") << "was " << before;
  settle();
  EXPECT_EQ(field->objectName().toStdString(), "default-output-quality-high");
}

// ---- Default logo ----

TEST_F(SettingsTest, TheDefaultLogoIsChosenShownAndCleared) {
  make();
  EXPECT_TRUE(shows("default-logo-title"));
  EXPECT_TRUE(shows("default-logo-help"));
  EXPECT_TRUE(shows("default-logo-choose"));
  EXPECT_FALSE(shows("default-logo-name"));
  EXPECT_FALSE(shows("default-logo-clear"));

  const QString path = dir.filePath("brand.png");
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(path));
  // The answer must be in place before the click, which is what makes the controller ask the host
  // for a file.
  host.answer("pickMark", Json{{"name", "brand.png"}, {"bytes", 10}, {"uri", path.toStdString()}});
  click("default-logo-choose");
  // Choosing goes through the host and finishes later, hence the wait. Clearing, further down, is
  // checked right after its click.
  ASSERT_TRUE(testing::waitFor(
      [&] { return ControllerInsides::captionSettings(*controller).logoName().has_value(); }));
  settle();
  EXPECT_EQ(text("default-logo-name"), "brand.png");
  EXPECT_TRUE(shows("default-logo-clear"));

  click("default-logo-clear");
  EXPECT_FALSE(ControllerInsides::captionSettings(*controller).logoName());
  settle();
  EXPECT_FALSE(shows("default-logo-name"));
  EXPECT_FALSE(shows("default-logo-clear"));
}

TEST_F(SettingsTest, SpanishTranslatesTheQualityAndTheLogoBlock) {
  make();
  page->setCopy(copyFor("es"));
  EXPECT_EQ(text("default-output-quality-label"), "Calidad de vídeo predeterminada");
  EXPECT_EQ(qualityField()->itemText(1).toStdString(), "Óptimo");
  EXPECT_EQ(text("default-logo-title"), "Logo de marca de agua predeterminado");
  EXPECT_EQ(text("default-logo-choose"), "Elegir logo");
  page->setCopy(copyFor("ru"));
  EXPECT_EQ(text("default-logo-title"), "Логотип по умолчанию");
  // No logo is set, so this button is hidden, yet its text must still follow the language.
  EXPECT_EQ(text("default-logo-clear"), "Убрать логотип");
}

// ---- The AI service ----

TEST_F(SettingsTest, TestingAKeyThatCannotBeKeptReportsNoSuccess) {
  // A key kept earlier still reads and would pass the check; the new one cannot be written.
  keepKeys("sk-old-key-0001", /*refuseWrites=*/true);
  // The service would list a model if asked, so the absence of success below comes from the failed
  // write and not from an unavailable catalog.
  ai.listModels({"Qwen/Qwen3.5-9B"});
  make();
  QTest::keyClicks(find<QLineEdit>("together-key"), "  sk-new-key-0002 ");
  click("together-test");
  ASSERT_TRUE(testing::waitFor([&] { return controller->notice().has_value(); }));
  // A check would reach the service well within this time; none comes.
  EXPECT_FALSE(testing::waitFor([&] { return !ai.paths().empty(); }, milliseconds(200)));
  settle();
  EXPECT_EQ(controller->notice(), "store_unavailable");
  EXPECT_FALSE(controller->keyChecked());
  EXPECT_FALSE(shows("together-checked"));
  EXPECT_TRUE(ai.paths().empty());
  EXPECT_TRUE(shows("settings-notice"));
  EXPECT_EQ(text("settings-notice"), *copyFor("en").noticeFor("store_unavailable"));
  const auto writes = host.callsOf("togetherKey");
  ASSERT_FALSE(writes.empty());
  // This also requires the first togetherKey call to be the write, since a read carries no key.
  EXPECT_EQ(writes.front().at("key"), "sk-new-key-0002");  // trimmed
}

TEST_F(SettingsTest, ATestedKeyOffersTheCatalogAndSavesTheChoice) {
  keepKeys();
  ai.listModels({"meta/llama", "Qwen/Qwen3.5-9B"});
  make();
  // Before a key has been tested there is no catalog to choose from, so the model field stays
  // hidden while the length preset is already offered.
  EXPECT_FALSE(shows("together-model"));
  EXPECT_TRUE(shows("together-preset"));
  QTest::keyClicks(find<QLineEdit>("together-key"), "sk-test-1234");
  click("together-test");
  ASSERT_TRUE(testing::waitFor([&] { return controller->keyChecked(); }));
  settle();
  // Four bullets and the last four characters: "sk-test-1234" shows as "••••1234".
  EXPECT_EQ(text("together-key-mask"), "\u2022\u2022\u2022\u20221234");
  EXPECT_EQ(text("together-checked"), "The key can read the catalog.");
  EXPECT_TRUE(shows("together-checked"));
  ASSERT_TRUE(shows("together-model"));
  QComboBox* model = find<QComboBox>("together-model");
  ASSERT_EQ(model->count(), 2);
  EXPECT_EQ(model->itemText(1).toStdString(), "Qwen/Qwen3.5-9B (recommended)");
  EXPECT_EQ(model->currentIndex(), 1);  // the stored model

  QTest::keyClick(model, Qt::Key_Home);                              // picks meta/llama
  QTest::keyClick(find<QComboBox>("together-preset"), Qt::Key_End);  // picks "full"
  emit controller->changed();  // an unrelated update keeps what was picked
  settle();
  // Index 0 is meta/llama, picked with Home. Falling back to the stored model would give 1.
  EXPECT_EQ(model->currentIndex(), 0);
  EXPECT_FALSE(shows("together-saved"));
  click("together-save");
  ASSERT_TRUE(testing::waitFor([&] { return controller->choiceSaved(); }));
  settle();
  EXPECT_EQ(controller->modelId(), "meta/llama");
  EXPECT_EQ(controller->lengthPreset(), "full");
  EXPECT_TRUE(shows("together-saved"));
  EXPECT_EQ(text("together-saved"), "Saved");
}

TEST_F(SettingsTest, AStoredModelOutsideTheListLeadsTheCatalog) {
  keepKeys("sk-old-key-0001");
  // Inserted before make() so that the controller starts with a stored choice. The filled
  // checked_at is enough for "together-checked" to show before any new check.
  ledger.database().exec(
      "INSERT INTO ai_preferences (id, model_id, key_mask, length_preset, checked_at) "
      "VALUES (1, 'meta/old', '\u2022\u2022\u2022\u20220001', 'medium', 'then')");
  ai.listModels({"meta/llama"});
  make();
  EXPECT_TRUE(shows("together-checked"));
  click("together-test");  // an empty field only checks
  ASSERT_TRUE(testing::waitFor([&] { return !controller->models().empty(); }));
  settle();
  QComboBox* model = find<QComboBox>("together-model");
  // The service lists one model; the stored meta/old is put in front of it, which makes two and
  // keeps the stored choice selected at index 0.
  ASSERT_EQ(model->count(), 2);
  EXPECT_EQ(model->itemText(0).toStdString(), "meta/old");
  EXPECT_EQ(model->currentIndex(), 0);
  EXPECT_EQ(find<QComboBox>("together-preset")->currentIndex(), 1);
  // Without this the loop below would pass on an empty list. Together they show that the key was
  // read and never written.
  EXPECT_TRUE(host.callsOf("togetherKey").size() >= 1);
  for (const auto& call : host.callsOf("togetherKey")) EXPECT_EQ(call.at("op"), "read");
}

// ---- The page ----

TEST_F(SettingsTest, TheNoticeShowsOnlyCodesWithASentence) {
  make();
  EXPECT_FALSE(shows("settings-notice"));
  controller->saveStudio("{");  // a design that does not parse leaves a notice
  ASSERT_TRUE(controller->notice());
  settle();
  // Compares visibility with the copy itself, so the check holds whether or not this code has a
  // sentence.
  EXPECT_EQ(shows("settings-notice"), copyFor("en").noticeFor(controller->notice()).has_value());
  keepKeys(std::nullopt, true);
  QTest::keyClicks(find<QLineEdit>("together-key"), "sk-test-5678");
  click("together-test");
  // A notice is already present from the failed design, so waiting for just any notice would
  // return at once.
  ASSERT_TRUE(testing::waitFor([&] { return controller->notice() == "store_unavailable"; }));
  settle();
  EXPECT_TRUE(shows("settings-notice"));
  page->setCopy(copyFor("es"));
  // Read without settle(): setCopy has to redraw the current notice itself.
  EXPECT_EQ(text("settings-notice"), *copyFor("es").noticeFor("store_unavailable"));
}

TEST_F(SettingsTest, TheLanguageSwitchesInPlaceKeepingTheTypedKey) {
  make();
  QLineEdit* key = find<QLineEdit>("together-key");
  QTest::keyClicks(key, "sk-half");
  QPushButton* test = find<QPushButton>("together-test");
  page->setCopy(copyFor("ru"));
  // Equal pointers show that the widgets were relabelled and not rebuilt; a rebuilt field would
  // lose the half-typed key.
  EXPECT_EQ(find<QLineEdit>("together-key"), key);
  EXPECT_EQ(find<QPushButton>("together-test"), test);
  EXPECT_EQ(key->text().toStdString(), "sk-half");
  EXPECT_EQ(test->text().toStdString(), "Проверить ключ");
  EXPECT_EQ(text("settings-title"), "Настройки");
  EXPECT_EQ(text("youtube-connect"), "Подключить YouTube");
  EXPECT_EQ(find<QComboBox>("together-preset")->itemText(0).toStdString(), "Короткое, 50–100 слов");
}

}  // namespace
}  // namespace vantle
