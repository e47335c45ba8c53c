/*
 * Builds the interface texts for English, Spanish and Russian and turns failure codes into
 * sentences. A caller starts at copyFor, which picks one of three constant records by language
 * code, and then reads its fields directly or asks noticeFor about a failure. noticeFor searches
 * one table shared by the three languages, whose rows either point to a field of the record or
 * carry their own three translations. In the second case the record's languageCode makes the
 * choice, so that field steers lookups as well as naming the instance. The records do not change
 * once built, and noticeTexts walks the same table to list what noticeFor can say.
 */
#include "local/app/state/copy.h"

#include <array>
#include <iterator>

namespace vantle {
namespace {

// Every text of the record is listed in copyFields, so that the checks that walk the table see
// them all; a field added to the record without its row breaks the build here.
static_assert(sizeof(Copy) == (std::size(copyFields) + 1) * sizeof(std::string));

// Builds the English record on the first call and hands out the same object afterwards. Since
// C++11 the initialisation of a local static is thread-safe, so two threads that ask first at the
// same time still get one finished record. Being local, it is also ready for code that runs before
// main, which a namespace-scope object in another source could not promise.
const Copy& english() {
  // Designated initialisers must follow the order in which the record declares its fields, so a
  // new text goes at the same place here as in the struct. A field left out still compiles and
  // becomes an empty string. The size check above does not notice that, since it compares the
  // record with copyFields and not with these initialisers; add a new text to all three languages
  // together.
  static const Copy copy{
      .languageCode = "en",
      .librarySubtitle = "Cabinet",
      .addLinks = "Add links",
      .linksHint = "YouTube, X, or Instagram links, separated by commas",
      .watermark = "Watermark",
      .quality = "Quality",
      .defaultQuality = "Default output quality",
      .logo = "Logo",
      .logoNone = "None",
      .logoTransparentPng = "Transparent PNG",
      .logoButton = "Button",
      .logoVideo = "Video logo",
      .buttonLabel = "Button label",
      .captions = "Captions",
      .addCaption = "Add a caption",
      .remove = "Remove",
      .caption = "Caption",
      .mergeClips = "Merge into one clip",
      .trimStart = "Trim from the start (seconds)",
      .trimEnd = "Trim from the end (seconds)",
      .transition = "Transition",
      .transitionLength = "Transition length (seconds)",
      .removeBackground = "Remove the background",
      .chooseLogo = "Choose a logo",
      .description = "Description",
      .title = "Title",
      .summary = "Summary",
      .tags = "Tags",
      .saveDescription = "Save description",
      .generate = "Generate",
      .apiKey = "API key",
      .testKey = "Test key",
      .keyReadsCatalog = "The key can read the catalog.",
      .model = "Model",
      .recommended = "recommended",
      .length = "Length",
      .lengthShort = "Short, 50–100 words",
      .lengthMedium = "Medium, 200–300 words",
      .lengthLong = "Long, 400–700 words",
      .save = "Save",
      .saved = "Saved",
      .batch = "Batch",
      .encoder = "Encoder",
      .hardware = "Hardware",
      .software = "Software",
      .notRun = "Not run",
      .library = "Library",
      .statusOpen = "Open",
      .statusSubmitted = "Submitted",
      .statusReady = "Ready",
      .statusFailed = "Failed",
      .libraryEmpty = "No clips yet.",
      .settingsCardTitle = "Settings",
      .exportMovieCount = "Movie %1 of %2",
      .exportMergedMovie = "Merged movie",
      .exportProgress = "Export progress",
      .closeQuestion =
          "Vantle is still working (an export, an import or a link check). Stop it "
          "and close? A stopped export goes on when Vantle starts again.",
      .closeStop = "Stop and close",
      .closeKeep = "Keep working",
      .startAlreadyOpen =
          "Vantle is already open with the data folder %1. Use the window that "
          "is open.",
      .startReadOnly =
          "Vantle cannot write to its data folder %1 (%2). Give it write access "
          "and start Vantle again.",
      .startBrokenStore =
          "Vantle cannot open its store %1: %2. It can set the file aside (it "
          "stays on disk, renamed with the time) and start with a new, empty "
          "store, or quit.",
      .startSetAside = "Set aside and start anew",
      .startQuit = "Quit",
      .storeUnavailable = "The system keyring is not available on this computer.",
      .fileTooLarge = "The file's size cannot be accepted.",
      .unsupportedMedia = "The file is not a video that can be imported.",
      .badHost = "Link dropped, the platform is not supported.",
      .notAVideo = "Link dropped, the page is not a video.",
      .unreachable = "Link dropped, there was no response.",
      .privateOrLogin = "Link dropped, the clip does not open without a platform session.",
      .emptyBatch = "Add a video before submitting.",
      .uploadIncomplete = "Finish every upload before submitting.",
      .batchClosed = "This batch is already submitted.",
      .orderMismatch = "The order does not match the clips in the batch.",
      .emptyMark = "Add a logo or a caption before submitting.",
      .emptyMerge = "A merge needs at least two clips.",
      .trimTooAggressive = "After trimming, a clip is shorter than the transition.",
      .invalidSpec = "The watermark specification is not valid.",
      .unsupportedMark = "Use a PNG, a JPEG, or a video logo.",
      .generationFailed = "The description could not be generated. The factual draft is unchanged.",
      .modelUnavailable = "That model is not in the current catalog.",
      .browserUnavailable = "The system browser is not available on this device.",
      .importCopied = "%1 of %2 copied",
      .megabytes = "%1 MB",
      .movieSaved = "Movie saved",
      .movieNotSaved = "Could not save the movie",
      .movieActionIncomplete =
          "Could not complete this action. Save the movie and upload it from the platform.",
      .speechNeedsRecognizer = "Speech captions need whisper-cli beside the executables (%1).",
      .speechNeedsModel = "Speech captions need the model of whisper-cli at %1.",
      .speechNeedsBoth =
          "Speech captions need whisper-cli beside the executables (%1) and its model at %2.",
  };
  // A reference to the static, not a copy: it stays valid until static objects are destroyed at
  // exit, so a caller may hold on to it while the program runs.
  return copy;
}

// The Spanish record, built on first use like the English one. A run that never asks for Spanish
// does not construct its strings.
const Copy& spanish() {
  // The "%1" and "%2" marks are plain characters here and are filled in by the code that shows the
  // text, so a translation must keep each mark with its meaning: exportMovieCount with 2 and 5
  // reads "Vídeo 2 de 5". Long sentences are split into adjacent literals which the compiler joins
  // with nothing between them, so each piece but the last needs its own trailing space, as in "Use
  // la ventana " followed by "que está abierta.".
  static const Copy copy{
      .languageCode = "es",
      .librarySubtitle = "Archivo",
      .addLinks = "Añadir enlaces",
      .linksHint = "Enlaces de YouTube, X o Instagram, separados por comas",
      .watermark = "Marca de agua",
      .quality = "Calidad",
      .defaultQuality = "Calidad de vídeo predeterminada",
      .logo = "Logo",
      .logoNone = "Ninguno",
      .logoTransparentPng = "PNG transparente",
      .logoButton = "Botón",
      .logoVideo = "Logo de vídeo",
      .buttonLabel = "Texto del botón",
      .captions = "Textos",
      .addCaption = "Añadir un texto",
      .remove = "Quitar",
      .caption = "Texto",
      .mergeClips = "Unir en un clip",
      .trimStart = "Recorte del inicio (segundos)",
      .trimEnd = "Recorte del final (segundos)",
      .transition = "Transición",
      .transitionLength = "Duración de la transición (segundos)",
      .removeBackground = "Quitar el fondo",
      .chooseLogo = "Elegir un logo",
      .description = "Descripción",
      .title = "Título",
      .summary = "Resumen",
      .tags = "Etiquetas",
      .saveDescription = "Guardar descripción",
      .generate = "Generar",
      .apiKey = "Clave de API",
      .testKey = "Probar clave",
      .keyReadsCatalog = "La clave puede leer el catálogo.",
      .model = "Modelo",
      .recommended = "recomendado",
      .length = "Extensión",
      .lengthShort = "Corta, 50–100 palabras",
      .lengthMedium = "Media, 200–300 palabras",
      .lengthLong = "Larga, 400–700 palabras",
      .save = "Guardar",
      .saved = "Guardado",
      .batch = "Lote",
      .encoder = "Codificador",
      .hardware = "Hardware",
      .software = "Software",
      .notRun = "Sin ejecutar",
      .library = "Biblioteca",
      .statusOpen = "Abierto",
      .statusSubmitted = "Enviado",
      .statusReady = "Listo",
      .statusFailed = "Fallido",
      .libraryEmpty = "Todavía no hay clips.",
      .settingsCardTitle = "Ajustes",
      .exportMovieCount = "Vídeo %1 de %2",
      .exportMergedMovie = "Vídeo combinado",
      .exportProgress = "Progreso de la exportación",
      .closeQuestion =
          "Vantle sigue trabajando (una exportación, una importación o una "
          "comprobación de enlaces). ¿Detenerlo y cerrar? Una exportación detenida "
          "continúa cuando Vantle vuelva a iniciarse.",
      .closeStop = "Detener y cerrar",
      .closeKeep = "Seguir trabajando",
      .startAlreadyOpen =
          "Vantle ya está abierto con la carpeta de datos %1. Use la ventana "
          "que está abierta.",
      .startReadOnly =
          "Vantle no puede escribir en su carpeta de datos %1 (%2). Dele permiso "
          "de escritura y vuelva a iniciar Vantle.",
      .startBrokenStore =
          "Vantle no puede abrir su almacén %1: %2. Puede apartar el archivo "
          "(queda en el disco, renombrado con la hora) y empezar con un almacén "
          "nuevo y vacío, o salir.",
      .startSetAside = "Apartar y empezar de nuevo",
      .startQuit = "Salir",
      .storeUnavailable = "El almacén de claves del sistema no está disponible en este equipo.",
      .fileTooLarge = "No se puede aceptar el tamaño del archivo.",
      .unsupportedMedia = "El archivo no es un vídeo que se pueda importar.",
      .badHost = "Enlace descartado, la plataforma no está admitida.",
      .notAVideo = "Enlace descartado, la página no es un vídeo.",
      .unreachable = "Enlace descartado, no hubo respuesta.",
      .privateOrLogin = "Enlace descartado, el clip no se abre sin una sesión de la plataforma.",
      .emptyBatch = "Añade un vídeo antes de enviar.",
      .uploadIncomplete = "Termina todas las subidas antes de enviar.",
      .batchClosed = "Este lote ya se ha enviado.",
      .orderMismatch = "El orden no coincide con los clips del lote.",
      .emptyMark = "Añade un logo o un texto antes de enviar.",
      .emptyMerge = "Una unión necesita al menos dos clips.",
      .trimTooAggressive = "Tras el recorte, un clip es más corto que la transición.",
      .invalidSpec = "La especificación de la marca no es válida.",
      .unsupportedMark = "Usa un PNG, un JPEG o un logo de vídeo.",
      .generationFailed =
          "No se ha podido generar la descripción. El borrador factual no ha cambiado.",
      .modelUnavailable = "Ese modelo no está en el catálogo actual.",
      .browserUnavailable = "El navegador del sistema no está disponible en este dispositivo.",
      .importCopied = "%1 de %2 copiados",
      .megabytes = "%1 MB",
      .movieSaved = "Vídeo guardado",
      .movieNotSaved = "No se pudo guardar el vídeo",
      .movieActionIncomplete = "No se pudo completar. Guarda el vídeo y súbelo en la plataforma.",
      .speechNeedsRecognizer =
          "Los subtítulos por voz necesitan whisper-cli junto a los ejecutables (%1).",
      .speechNeedsModel = "Los subtítulos por voz necesitan el modelo de whisper-cli en %1.",
      .speechNeedsBoth =
          "Los subtítulos por voz necesitan whisper-cli junto a los ejecutables "
          "(%1) y su modelo en %2.",
  };
  // Changing the code "es" in this record would leave its fields Spanish but make the inline
  // notices fall back to English, because _inLanguage compares languageCode and knows nothing of
  // which function built the record.
  return copy;
}

// The Russian record. Its languageCode must stay exactly "ru", the spelling that both copyFor and
// _inLanguage compare with.
const Copy& russian() {
  // The counting texts put no counted noun after the number, so they need no choice between
  // Russian plural forms: exportMovieCount gives "Ролик 2 из 5" and would read just as well with 1
  // or 21. Keep that shape when rewording. These strings are also longer in bytes than in letters:
  // in UTF-8 "Нет" has three letters but a size() of 6, so size() is no measure of the width or
  // the character count.
  static const Copy copy{
      .languageCode = "ru",
      .librarySubtitle = "Кабинет",
      .addLinks = "Добавить ссылки",
      .linksHint = "Ссылки YouTube, X или Instagram через запятую",
      .watermark = "Водяной знак",
      .quality = "Качество",
      .defaultQuality = "Качество видео по умолчанию",
      .logo = "Логотип",
      .logoNone = "Нет",
      .logoTransparentPng = "Прозрачный PNG",
      .logoButton = "Кнопка",
      .logoVideo = "Видеологотип",
      .buttonLabel = "Подпись кнопки",
      .captions = "Подписи",
      .addCaption = "Добавить подпись",
      .remove = "Убрать",
      .caption = "Текст",
      .mergeClips = "Склеить в один ролик",
      .trimStart = "Обрезка начала (секунды)",
      .trimEnd = "Обрезка конца (секунды)",
      .transition = "Переход",
      .transitionLength = "Длина перехода (секунды)",
      .removeBackground = "Убрать фон",
      .chooseLogo = "Выбрать логотип",
      .description = "Описание",
      .title = "Название",
      .summary = "Кратко",
      .tags = "Метки",
      .saveDescription = "Сохранить описание",
      .generate = "Сгенерировать",
      .apiKey = "Ключ API",
      .testKey = "Проверить ключ",
      .keyReadsCatalog = "Ключ читает каталог.",
      .model = "Модель",
      .recommended = "рекомендуется",
      .length = "Длина",
      .lengthShort = "Короткое, 50–100 слов",
      .lengthMedium = "Среднее, 200–300 слов",
      .lengthLong = "Длинное, 400–700 слов",
      .save = "Сохранить",
      .saved = "Сохранено",
      .batch = "Пакет",
      .encoder = "Кодировщик",
      .hardware = "Аппаратный",
      .software = "Программный",
      .notRun = "Не запускался",
      .library = "Библиотека",
      .statusOpen = "Открыт",
      .statusSubmitted = "Отправлен",
      .statusReady = "Готов",
      .statusFailed = "Ошибка",
      .libraryEmpty = "Роликов пока нет.",
      .settingsCardTitle = "Настройки",
      .exportMovieCount = "Ролик %1 из %2",
      .exportMergedMovie = "Объединённый ролик",
      .exportProgress = "Ход экспорта",
      .closeQuestion =
          "Vantle ещё работает (экспорт, импорт или проверка ссылок). "
          "Остановить и закрыть? Остановленный экспорт продолжится при следующем "
          "запуске Vantle.",
      .closeStop = "Остановить и закрыть",
      .closeKeep = "Продолжить работу",
      .startAlreadyOpen = "Vantle уже открыт с папкой данных %1. Пользуйтесь открытым окном.",
      .startReadOnly =
          "Vantle не может писать в свою папку данных %1 (%2). Дайте ему право "
          "записи и запустите Vantle снова.",
      .startBrokenStore =
          "Vantle не может открыть своё хранилище %1: %2. Он может отложить "
          "файл (он останется на диске, переименованный со временем) и начать "
          "с нового, пустого хранилища, или выйти.",
      .startSetAside = "Отложить и начать заново",
      .startQuit = "Выйти",
      .storeUnavailable = "Системное хранилище ключей недоступно на этом компьютере.",
      .fileTooLarge = "Размер файла недопустим.",
      .unsupportedMedia = "Файл не является видео, которое можно импортировать.",
      .badHost = "Ссылка убрана: площадка не поддерживается.",
      .notAVideo = "Ссылка убрана: страница не является видео.",
      .unreachable = "Ссылка убрана: нет ответа.",
      .privateOrLogin = "Ссылка убрана: ролик не открывается без входа на площадку.",
      .emptyBatch = "Добавьте видео перед отправкой.",
      .uploadIncomplete = "Завершите все загрузки перед отправкой.",
      .batchClosed = "Этот пакет уже отправлен.",
      .orderMismatch = "Порядок не совпадает с роликами пакета.",
      .emptyMark = "Добавьте логотип или подпись перед отправкой.",
      .emptyMerge = "Для склейки нужны хотя бы два ролика.",
      .trimTooAggressive = "После обрезки ролик короче перехода.",
      .invalidSpec = "Спецификация водяного знака недействительна.",
      .unsupportedMark = "Нужен PNG, JPEG или видеологотип.",
      .generationFailed = "Не удалось написать описание. Фактический черновик не изменился.",
      .modelUnavailable = "Этой модели нет в текущем каталоге.",
      .browserUnavailable = "Системный браузер недоступен на этом устройстве.",
      .importCopied = "Скопировано %1 из %2",
      .megabytes = "%1 МБ",
      .movieSaved = "Видео сохранено",
      .movieNotSaved = "Не удалось сохранить видео",
      .movieActionIncomplete =
          "Не удалось завершить действие. Сохраните видео и загрузите его на площадке.",
      .speechNeedsRecognizer =
          "Для подписей из речи нужен whisper-cli рядом с исполняемыми файлами (%1).",
      .speechNeedsModel = "Для подписей из речи нужна модель whisper-cli в %1.",
      .speechNeedsBoth =
          "Для подписей из речи нужны whisper-cli рядом с исполняемыми файлами "
          "(%1) и его модель в %2.",
  };
  // As with the other two records, each call returns the same address, so comparing addresses is
  // enough to tell whether two references mean the same language.
  return copy;
}

// A failure code and where its sentence lives: a field of the record, or (for the messages only
// noticeFor uses) the three texts right here.
struct NoticeRow {
  // The code as the failing operation reports it, and the key of the search. It is not derived
  // from the field's name: "content_generation_failed" leads to generationFailed. Respelling a
  // code on one side only makes its failure silent, since noticeFor then finds no row and views
  // show no banner. The view refers to a string literal, which lives as long as the program.
  std::string_view code;
  // A pointer to a member names the field without naming an instance, so one row serves all three
  // records and the language comes from the object it is applied to. Null means that the sentence
  // is in `local`.
  std::string Copy::*field;
  // Read only when `field` is null; rows with a field leave it as three empty views. The order
  // matters and the compiler cannot check it, as the three entries have the same type: two swapped
  // texts would show up only on screen, in the wrong language. A row with a null field and no
  // texts here would give an empty sentence, not nullopt.
  std::array<std::string_view, 3> local;  // English, Spanish, Russian
};

// Each code should have one row, because the search stops at the first match and a second row
// would never be reached. The order of the rows otherwise affects only the order of noticeTexts.
// Limits quoted in the sentences, such as the 120 characters of "caption_refused" or the 8 to 200
// of "ai_key_refused", are plain text tied to no constant here, so a changed limit means editing
// all three translations. The inline sentences are outside copyFields; a check reaches them
// through noticeTexts.
constexpr NoticeRow notices[] = {
    {"store_unavailable", &Copy::storeUnavailable, {}},
    {"file_too_large", &Copy::fileTooLarge, {}},
    {"unsupported_media", &Copy::unsupportedMedia, {}},
    {"file_import_failed",
     nullptr,
     {"The file could not be imported. Check file access and available disk space.",
      "No se pudo importar el archivo. Comprueba el acceso y el espacio disponible.",
      "Не удалось импортировать файл. Проверьте доступ к файлу и свободное место."}},
    {"file_access_failed",
     nullptr,
     {"A file could not be read or written. Check file access and available disk space.",
      "No se pudo leer o escribir un archivo. Comprueba el acceso y el espacio disponible.",
      "Не удалось прочитать или записать файл. Проверьте доступ к файлам и свободное место."}},
    {"bad_host", &Copy::badHost, {}},
    {"not_a_video", &Copy::notAVideo, {}},
    {"unreachable", &Copy::unreachable, {}},
    {"helper_missing",
     nullptr,
     {"The download component is missing. Install the latest Vantle package.",
      "Falta el componente de descarga. Instala el paquete actualizado de Vantle.",
      "Отсутствует компонент загрузки. Установите свежий пакет Vantle."}},
    {"helper_untrusted",
     nullptr,
     {"The download component could not be verified.",
      "No se pudo verificar el componente de descarga.",
      "Не удалось проверить компонент загрузки."}},
    {"speech_failed",
     nullptr,
     {"Speech recognition failed. You can add a caption manually.",
      "No se pudo reconocer la voz. Puedes escribir el texto.",
      "Не удалось распознать речь. Можно ввести подпись вручную."}},
    {"speech_empty",
     nullptr,
     {"No clear speech was found. Add or edit the caption manually.",
      "No se encontró voz clara. Añade o edita el texto.",
      "Разборчивая речь не найдена. Добавьте или измените подпись вручную."}},
    {"speech_unavailable",
     nullptr,
     {"Local speech recognition is unavailable in this build.",
      "El reconocimiento local no está disponible en esta versión.",
      "Локальное распознавание недоступно в этой сборке."}},
    {"private_or_login", &Copy::privateOrLogin, {}},
    {"empty_batch", &Copy::emptyBatch, {}},
    {"upload_incomplete", &Copy::uploadIncomplete, {}},
    {"batch_closed", &Copy::batchClosed, {}},
    {"order_mismatch", &Copy::orderMismatch, {}},
    {"empty_mark", &Copy::emptyMark, {}},
    {"empty_merge", &Copy::emptyMerge, {}},
    {"trim_too_aggressive", &Copy::trimTooAggressive, {}},
    {"invalid_spec", &Copy::invalidSpec, {}},
    {"caption_refused",
     nullptr,
     {"The caption was not saved: a caption holds at most 120 characters.",
      "No se guardó el texto: un texto admite como máximo 120 caracteres.",
      "Подпись не сохранена: в подписи не больше 120 символов."}},
    {"description_refused",
     nullptr,
     {"The description was not saved: it needs a title of 1 to 80 characters and a summary.",
      "No se guardó la descripción: necesita un título de 1 a 80 caracteres y un resumen.",
      "Описание не сохранено: нужны название от 1 до 80 символов и краткое содержание."}},
    {"ai_key_refused",
     nullptr,
     {"The key was not saved: an API key is one line of 8 to 200 characters.",
      "No se guardó la clave: una clave de API es una línea de 8 a 200 caracteres.",
      "Ключ не сохранён: ключ API — одна строка длиной от 8 до 200 символов."}},
    {"ai_key_missing",
     nullptr,
     {"Enter an API key and test it first.", "Primero introduce una clave de API y pruébala.",
      "Сначала введите ключ API и проверьте его."}},
    {"ai_key_failed",
     nullptr,
     {"The key could not read the catalog. Check the key and test it again.",
      "La clave no pudo leer el catálogo. Revisa la clave y pruébala de nuevo.",
      "Ключ не смог прочитать каталог. Проверьте ключ и попробуйте снова."}},
    {"ai_choice_refused",
     nullptr,
     {"The model and length were not saved. Test the key, then choose them again.",
      "No se guardaron el modelo y la extensión. Prueba la clave y elígelos de nuevo.",
      "Модель и длина не сохранены. Проверьте ключ и выберите их снова."}},
    {"unsupported_mark", &Copy::unsupportedMark, {}},
    {"operation_failed",
     nullptr,
     {"Something went wrong. Try again; if it happens again, restart Vantle.",
      "Algo salió mal. Inténtalo de nuevo; si vuelve a pasar, reinicia Vantle.",
      "Что-то пошло не так. Попробуйте ещё раз; если повторится, перезапустите Vantle."}},
    {"invalid_json",
     nullptr,
     {"An answer could not be read. Try again.",
      "No se pudo leer una respuesta. Inténtalo de nuevo.",
      "Не удалось прочитать ответ. Попробуйте ещё раз."}},
    {"content_generation_failed", &Copy::generationFailed, {}},
    {"model_unavailable", &Copy::modelUnavailable, {}},
    {"browser_unavailable", &Copy::browserUnavailable, {}},
};

}  // namespace

// Looks the code up row by row and returns the sentence as a string of its own, so the result does
// not depend on the record or the table afterwards. For example, "bad_host" on the Spanish record
// reads its badHost field, while "helper_missing" on the same record has no field and takes the
// second inline text.
std::optional<std::string> Copy::noticeFor(const std::optional<std::string>& code) const {
  // No code means no failure to report. This has to come before the loop, which dereferences the
  // optional on each row.
  if (!code) return std::nullopt;
  for (const NoticeRow& row : notices) {
    // Compares the whole text, byte for byte: "Bad_Host" or "bad_host " matches nothing.
    if (row.code != *code) continue;
    // The field is read from this instance, which is what makes the answer come out in its
    // language; languageCode plays no part on this path.
    if (row.field) return this->*row.field;
    // The arguments go in the order English, Spanish, Russian that _inLanguage declares. It
    // returns a reference to one of the views, and the explicit std::string is needed because a
    // view does not convert to a string implicitly.
    return std::string(_inLanguage(row.local[0], row.local[1], row.local[2]));
  }
  // The code is unknown to the table, or empty. The result is the same as for a null code, so a
  // caller that must tell the two apart has to look at the code itself.
  return std::nullopt;
}

// Gives one sentence per row, in table order and in this instance's language. To cover the whole
// catalogue of notices, a check has to call it on each of the three records.
std::vector<std::string> Copy::noticeTexts() const {
  std::vector<std::string> texts;
  for (const NoticeRow& row : notices) {
    // Goes through noticeFor instead of reading the row, so the list holds exactly what a view
    // would be given. The view is copied into a string because noticeFor takes an optional string.
    // Should a code appear twice in the table, the first row's sentence would be listed twice and
    // the second row's not at all.
    if (const auto sentence = noticeFor(std::string(row.code))) texts.push_back(*sentence);
  }
  // The strings are copies, so the caller may sort or change the list without touching the
  // records.
  return texts;
}

// Matches only the bare lowercase code. A locale name such as "es-MX" or "ru_RU", or an upper-case
// "ES", gets the English record, so a caller that starts from a system locale has to reduce it to
// the two letters first.
const Copy& copyFor(std::string_view languageCode) {
  // A further language needs a branch here and one in _inLanguage, a fourth text in each inline
  // notice row, and a record of its own. With the branch here alone, the inline notices would stay
  // English.
  if (languageCode == "es") return spanish();
  if (languageCode == "ru") return russian();
  // The fallback makes the function total: it returns a complete record for whatever text it is
  // given, and callers have no failure to handle. To learn which language was really chosen, read
  // languageCode of the result and not the code passed in.
  return english();
}

}  // namespace vantle
