// The texts of the drop zone, the ready movies and the default logo setting, in English, Spanish
// and Russian.

#include "local/app/state/copy.h"

namespace vantle {
namespace {

// The formats line is only text: naming another container here does not make the import accept it,
// so the two have to be changed together.
const DropZoneTexts kEnglishDropZone{
    .dropHere = "Drop video files here",
    .importing = "Importing files…",
    .formats = "MP4, MOV, WebM or MKV · local copies",
    .addFiles = "Add files",
};
const DropZoneTexts kSpanishDropZone{
    .dropHere = "Arrastra los vídeos aquí",
    .importing = "Importando archivos…",
    .formats = "MP4, MOV, WebM o MKV · copias locales",
    .addFiles = "Añadir archivos",
};
const DropZoneTexts kRussianDropZone{
    .dropHere = "Перетащите видео сюда",
    .importing = "Импорт файлов…",
    .formats = "MP4, MOV, WebM или MKV · локальные копии",
    .addFiles = "Добавить файлы",
};

const ReadyMoviesTexts kEnglishReadyMovies{
    .heading = "Ready movies",
    .saveAs = "Save as…",
    .saveAll = "Save all…",
};
const ReadyMoviesTexts kSpanishReadyMovies{
    .heading = "Vídeos listos",
    .saveAs = "Guardar como…",
    .saveAll = "Guardar todos…",
};
const ReadyMoviesTexts kRussianReadyMovies{
    .heading = "Готовые видео",
    .saveAs = "Сохранить как…",
    .saveAll = "Сохранить все…",
};

// The two pieces of help are joined by the compiler with nothing between them, so the space that
// ends the first piece is needed. Without it the text would read "Storedon this device."
const DefaultLogoTexts kEnglishDefaultLogo{
    .title = "Default watermark logo",
    .help =
        "PNG, JPEG or animated GIF. Original dimensions are fitted to the watermark area. Stored "
        "on this device.",
    .choose = "Choose logo",
    .clear = "Clear default",
};
const DefaultLogoTexts kSpanishDefaultLogo{
    .title = "Logo de marca de agua predeterminado",
    .help =
        "PNG, JPEG o GIF animado. La imagen se ajusta al área de la marca de agua. Se guarda en "
        "este dispositivo.",
    .choose = "Elegir logo",
    .clear = "Quitar logo",
};
const DefaultLogoTexts kRussianDefaultLogo{
    .title = "Логотип по умолчанию",
    .help =
        "PNG, JPEG или анимированный GIF. Изображение вписывается в область водяного знака. "
        "Хранится на этом устройстве.",
    .choose = "Выбрать логотип",
    .clear = "Убрать логотип",
};

}  // namespace

// The result refers to a table that lives until the program ends, so no text is copied and the
// caller has nothing to release.
const DropZoneTexts& Copy::dropZone() const {
  return _inLanguage(kEnglishDropZone, kSpanishDropZone, kRussianDropZone);
}

// The three tables must stay in the order English, Spanish, Russian, the same order as in the
// other accessors, because the position alone ties a table to its language.
const ReadyMoviesTexts& Copy::readyMovies() const {
  return _inLanguage(kEnglishReadyMovies, kSpanishReadyMovies, kRussianReadyMovies);
}

// Gives the texts of the setting that holds the default logo. The studio's table has a field of
// the same name, defaultLogo, which is a single text for using that logo, so the two are not
// interchangeable.
const DefaultLogoTexts& Copy::defaultLogo() const {
  return _inLanguage(kEnglishDefaultLogo, kSpanishDefaultLogo, kRussianDefaultLogo);
}

}  // namespace vantle
