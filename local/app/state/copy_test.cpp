/*
 * Checks the texts that copyFor() hands out for "en", "es" and "ru": the sentences for failure
 * codes, the plain fields, the page tables and the quality names. Expected sentences are written
 * out in one shared table, which serves both the sentence test and the final search for words that
 * must not appear. Fields and page tables are mostly checked by rule instead: no text may be
 * empty, and translations must differ from English apart from listed exceptions. The tests share
 * only constant data, so they can run in any order.
 */
#include "local/app/state/copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle {
namespace {

// One row of expectations. Rows are filled by position, so the order code, English, Spanish,
// Russian matters: two swapped sentences would still compile and show up only as failing
// comparisons.
struct NoticeCase {
  std::string code;
  std::string english;
  std::string spanish;
  std::string russian;
};

// Every failure code that has a sentence, with its sentence in each language.
const std::vector<NoticeCase>& noticeCases() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for each test. The sentences are spelled out rather than read from Copy, so rewording one
  // there means rewording it here too. A new code is checked only once it has a row.
  static const std::vector<NoticeCase> cases = {
      {"store_unavailable", "The system keyring is not available on this computer.",
       "El almacén de claves del sistema no está disponible en este equipo.",
       "Системное хранилище ключей недоступно на этом компьютере."},
      {"file_too_large", "The file's size cannot be accepted.",
       "No se puede aceptar el tamaño del archivo.", "Размер файла недопустим."},
      {"unsupported_media", "The file is not a video that can be imported.",
       "El archivo no es un vídeo que se pueda importar.",
       "Файл не является видео, которое можно импортировать."},
      {"file_access_failed",
       "A file could not be read or written. Check file access and available disk space.",
       "No se pudo leer o escribir un archivo. Comprueba el acceso y el espacio disponible.",
       "Не удалось прочитать или записать файл. Проверьте доступ к файлам и свободное место."},
      {"file_import_failed",
       "The file could not be imported. Check file access and available disk space.",
       "No se pudo importar el archivo. Comprueba el acceso y el espacio disponible.",
       "Не удалось импортировать файл. Проверьте доступ к файлу и свободное место."},
      {"bad_host", "Link dropped, the platform is not supported.",
       "Enlace descartado, la plataforma no está admitida.",
       "Ссылка убрана: площадка не поддерживается."},
      {"not_a_video", "Link dropped, the page is not a video.",
       "Enlace descartado, la página no es un vídeo.",
       "Ссылка убрана: страница не является видео."},
      {"unreachable", "Link dropped, there was no response.",
       "Enlace descartado, no hubo respuesta.", "Ссылка убрана: нет ответа."},
      {"helper_missing", "The download component is missing. Install the latest Vantle package.",
       "Falta el componente de descarga. Instala el paquete actualizado de Vantle.",
       "Отсутствует компонент загрузки. Установите свежий пакет Vantle."},
      {"helper_untrusted", "The download component could not be verified.",
       "No se pudo verificar el componente de descarga.",
       "Не удалось проверить компонент загрузки."},
      {"speech_failed", "Speech recognition failed. You can add a caption manually.",
       "No se pudo reconocer la voz. Puedes escribir el texto.",
       "Не удалось распознать речь. Можно ввести подпись вручную."},
      {"speech_empty", "No clear speech was found. Add or edit the caption manually.",
       "No se encontró voz clara. Añade o edita el texto.",
       "Разборчивая речь не найдена. Добавьте или измените подпись вручную."},
      {"speech_unavailable", "Local speech recognition is unavailable in this build.",
       "El reconocimiento local no está disponible en esta versión.",
       "Локальное распознавание недоступно в этой сборке."},
      {"private_or_login", "Link dropped, the clip does not open without a platform session.",
       "Enlace descartado, el clip no se abre sin una sesión de la plataforma.",
       "Ссылка убрана: ролик не открывается без входа на площадку."},
      {"empty_batch", "Add a video before submitting.", "Añade un vídeo antes de enviar.",
       "Добавьте видео перед отправкой."},
      {"upload_incomplete", "Finish every upload before submitting.",
       "Termina todas las subidas antes de enviar.", "Завершите все загрузки перед отправкой."},
      {"batch_closed", "This batch is already submitted.", "Este lote ya se ha enviado.",
       "Этот пакет уже отправлен."},
      {"order_mismatch", "The order does not match the clips in the batch.",
       "El orden no coincide con los clips del lote.", "Порядок не совпадает с роликами пакета."},
      {"empty_mark", "Add a logo or a caption before submitting.",
       "Añade un logo o un texto antes de enviar.",
       "Добавьте логотип или подпись перед отправкой."},
      {"empty_merge", "A merge needs at least two clips.", "Una unión necesita al menos dos clips.",
       "Для склейки нужны хотя бы два ролика."},
      {"trim_too_aggressive", "After trimming, a clip is shorter than the transition.",
       "Tras el recorte, un clip es más corto que la transición.",
       "После обрезки ролик короче перехода."},
      {"invalid_spec", "The watermark specification is not valid.",
       "La especificación de la marca no es válida.",
       "Спецификация водяного знака недействительна."},
      {"unsupported_mark", "Use a PNG, a JPEG, or a video logo.",
       "Usa un PNG, un JPEG o un logo de vídeo.", "Нужен PNG, JPEG или видеологотип."},
      {"content_generation_failed",
       "The description could not be generated. The factual draft is unchanged.",
       "No se ha podido generar la descripción. El borrador factual no ha cambiado.",
       "Не удалось написать описание. Фактический черновик не изменился."},
      {"model_unavailable", "That model is not in the current catalog.",
       "Ese modelo no está en el catálogo actual.", "Этой модели нет в текущем каталоге."},
      {"browser_unavailable", "The system browser is not available on this device.",
       "El navegador del sistema no está disponible en este dispositivo.",
       "Системный браузер недоступен на этом устройстве."},
  };
  return cases;
}

// Drives the loops over languages. Adding a code here extends those loops, but the sentence test
// names its three languages itself and NoticeCase has one column for each, so both would need the
// new language as well.
const std::vector<std::string> languages = {"en", "es", "ru"};

TEST(CopyTest, EveryNoticeCodeGivesItsSentenceInEachLanguage) {
  for (const NoticeCase& c : noticeCases()) {
    // noticeFor() gives an optional. Comparing it with a string is true only when it holds that
    // very text, so a code without a sentence fails here with its name in the message, and nothing
    // has to be unwrapped first.
    EXPECT_EQ(copyFor("en").noticeFor(c.code), c.english) << c.code;
    EXPECT_EQ(copyFor("es").noticeFor(c.code), c.spanish) << c.code;
    EXPECT_EQ(copyFor("ru").noticeFor(c.code), c.russian) << c.code;
  }
}

TEST(CopyTest, CodesOutsideTheTableGiveNoSentence) {
  // Covers three kinds of input: no code at all, codes that have no sentence of their own, and
  // near misses of known codes. Giving one of the codes such as "render_failed" a sentence means
  // moving it from here to noticeCases().
  const std::vector<std::optional<std::string>> codes = {
      std::nullopt,
      "",
      "render_failed",
      "not_found",
      "ai_key_required",
      "content_evidence_unavailable",
      "youtube_chrome_missing",
      "youtube_login_required",
      "youtube_close_chrome",
      "youtube_browser_closed",
      "youtube_connect_failed",
      // The match is exact: other spellings of a known code are unknown codes.
      "BAD_HOST",
      "Bad_Host",
      "bad_host ",
      " bad_host",
      "badHost",
      "bad-host",
      "bad_hos",
      "Helper_missing",
      "SPEECH_FAILED",
  };
  for (const std::string& language : languages) {
    for (const auto& code : codes) {
      // The result must be absent, not an empty text: an optional holding "" is not equal to
      // nullopt. In the message "(null)" stands for a missing code, so that it can be told from
      // the empty one.
      EXPECT_EQ(copyFor(language).noticeFor(code), std::nullopt)
          << language << " " << code.value_or("(null)");
    }
  }
}

TEST(CopyTest, CopyForGivesTheInstanceOfTheCodeAndEnglishForAnyOther) {
  for (const std::string& language : languages) {
    // Shows that each code reaches its own instance, which a comparison of texts alone would not
    // prove where two languages share a wording.
    EXPECT_EQ(copyFor(language).languageCode, language);
  }
  // A few texts picked by hand, to tie the instance to real wording and not just to its
  // languageCode.
  EXPECT_EQ(copyFor("es").librarySubtitle, "Archivo");
  EXPECT_EQ(copyFor("ru").librarySubtitle, "Кабинет");
  EXPECT_EQ(copyFor("ru").lengthShort, "Короткое, 50–100 слов");
  EXPECT_EQ(copyFor("es").logoButton, "Botón");
  // The lookup takes only the exact codes. Another case, a region suffix or a part of a code falls
  // back to English, so "es-ES" gives "Cabinet" and not the Spanish "Archivo".
  for (const char* other : {"de", "", "EN", "Es", "RU", "es-ES", "ru_RU", "e"}) {
    // Compares addresses, not contents. The fallback has to be the English instance itself, so
    // copyFor() must return a reference to one lasting object per language and not a fresh copy.
    EXPECT_EQ(&copyFor(other), &copyFor("en")) << other;
    EXPECT_EQ(copyFor(other).librarySubtitle, "Cabinet") << other;
    // The fallback holds for the sentences as well as for the fields.
    EXPECT_EQ(copyFor(other).noticeFor("helper_untrusted"),
              "The download component could not be verified.")
        << other;
  }
}

TEST(CopyTest, EveryFieldHasAText) {
  for (const std::string& language : languages) {
    // Walks copyFields, where an entry pairs a field's name with a pointer to that member. The
    // name serves only the message. A field that is not in the list is not checked here.
    for (const CopyField& field : copyFields) {
      // The inner brackets are needed: .* binds more loosely than a call, so without them empty()
      // would be applied to the member pointer and the line would not compile.
      EXPECT_FALSE((copyFor(language).*field.member).empty()) << language << " " << field.name;
    }
  }
}

TEST(CopyTest, EveryPageTableHasItsTexts) {
  // Names the studio shows as they are in every language, or as they are in Spanish: a format,
  // a border's and the caption styles' own names, words Spanish spells as English does and the
  // symbol of the second.
  const std::vector<std::string> sameEverywhere = {"JPEG", "Vibrant"};
  // These are matched against the English text, whole and exact. An entry must be changed along
  // with the English wording it repeats.
  const std::vector<std::string> sameInSpanish = {
      "Vertical", "Horizontal", "Classic plate", "Outline", "Editorial", "Color %1", "%1–%2 s"};
  // Tells whether a text may stay as in English. The second argument is the English text:
  // "Outline" is kept for "es" but not for "ru", while "JPEG" is kept for both.
  const auto kept = [&](const std::string& language, const std::string& text) {
    const auto named = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), text) != names.end();
    };
    return named(sameEverywhere) || (language == "es" && named(sameInSpanish));
  };
  // English is the baseline that the other languages are held against, index by index.
  const std::vector<std::string> english = copyFor("en").pageTableTexts();
  for (const std::string& language : languages) {
    const std::vector<std::string> texts = copyFor(language).pageTableTexts();
    // Has to stop the test, not just record a failure: the loop below runs to the size of texts
    // and reads english at the same index, which would go past its end if texts were longer.
    ASSERT_EQ(texts.size(), english.size()) << language;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Applies to English too, so the baseline itself cannot have gaps.
      EXPECT_FALSE(texts[i].empty()) << language << " " << i;
      // None is left in English in another language.
      if (language != "en" && !kept(language, english[i])) {
        // For example, Spanish "Opacidad" passes against "Opacity", while a Russian table still
        // holding "Opacity" would fail and name that text.
        EXPECT_NE(texts[i], english[i]) << language << " " << english[i];
      }
    }
  }
}

TEST(CopyTest, TheQualitiesAreNamedOnce) {
  // Labels stand in the order economy, medium, high, which the indexes 0, 1 and 2 below rely on.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"en", {"Economy", "Optimal", "High quality"}},
      {"es", {"Económico", "Óptimo", "Alta calidad"}},
      {"ru", {"Эконом", "Оптимальный", "Высокое качество"}},
  };
  for (const auto& [language, labels] : cases) {
    const Copy& copy = copyFor(language);
    // at() checks the index, so a row with too few labels ends the test with an exception and not
    // with a read past the end.
    EXPECT_EQ(copy.qualityLabel("economy"), labels.at(0)) << language;
    EXPECT_EQ(copy.qualityLabel("medium"), labels.at(1)) << language;
    EXPECT_EQ(copy.qualityLabel("high"), labels.at(2)) << language;
    // Ties the label to the studio's table: the name must come from the same field that the studio
    // page reads, so the two cannot drift apart.
    EXPECT_EQ(copy.qualityLabel("economy"), copy.studio().qualityEconomy) << language;
  }
  // A code without a name comes back unchanged.
  EXPECT_EQ(copyFor("en").qualityLabel("lossless"), "lossless");
}

TEST(CopyTest, TheLanguagesDifferWhereTheyShould) {
  // A field left in English in another language would pass every check above.
  for (const CopyField& field : copyFields) {
    // Unlike the page tables, the fields have no list of exceptions: each listed field must differ
    // between English and Russian, even one that holds a name. Spanish is not held to this, since
    // it can spell a word as English does.
    EXPECT_NE(copyFor("en").*field.member, copyFor("ru").*field.member) << field.name;
  }
}

// Every text a user can read in a language: the fields, the pages' own tables and the sentence
// of every code.
std::vector<std::string> allTexts(const std::string& language) {
  // Collects copies in the order fields, page tables, sentences. A kind of text added to Copy has
  // to be added here too, or the search below will not reach it.
  std::vector<std::string> texts;
  for (const CopyField& field : copyFields) texts.push_back(copyFor(language).*field.member);
  for (const std::string& text : copyFor(language).pageTableTexts()) texts.push_back(text);
  for (const NoticeCase& c : noticeCases()) {
    // A code without a sentence becomes an empty text, which no search can match. That case is
    // reported by the sentence test and not by this list.
    texts.push_back(copyFor(language).noticeFor(c.code).value_or(""));
  }
  return texts;
}

// The search is for parts of words and minds the case, which is why some names are listed in two
// forms: "Mac" does not match "macOS". The Russian stems leave off the ending so that they match
// the word in its different cases. The price is that a text with a longer word such as "Machine"
// would fail too.
TEST(CopyTest, NoTextNamesTheOtherDesktopSystemOrItsKeyStore) {
  // In English, Spanish and Russian: the system, its maker, and its key store ("Llavero",
  // "Связка ключей").
  const std::vector<std::string> names = {
      "Mac",     "macOS", "Keychain", "keychain", "Apple", "Llavero",
      "llavero", "Мак",   "Эппл",     "Связк",    "связк",
  };
  for (const std::string& language : languages) {
    // The list is built once per language and lives for the whole loop, so text can safely be a
    // reference into it.
    for (const std::string& text : allTexts(language)) {
      for (const std::string& name : names) {
        EXPECT_EQ(text.find(name), std::string::npos) << language << ": " << text;
      }
      // The browser is named for this system: Chromium first, Google Chrome as the other choice.
      if (text.find("Chrome") != std::string::npos) {
        // A text with "Chrome" must also contain "Chromium". The second word does not contain the
        // first, as they part after "Chrom", so a text that names only Chromium never gets to this
        // check.
        EXPECT_NE(text.find("Chromium"), std::string::npos) << language << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace vantle
