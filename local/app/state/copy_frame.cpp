// The window frame's and the workspace page's texts, in English, Spanish and Russian, and the walk
// over every page table.

#include <string>
#include <vector>

#include "local/app/state/copy.h"

namespace vantle {
namespace {

// A new field needs a text in each of the three tables, and an entry in frameFields if
// pageTableTexts() is to return it and the tests are to see it.
const FrameTexts kEnglishFrame{
    .workspace = "Workspace",
    .library = "Library & files",
    .settings = "Settings",
    .workspaceLead = "Add your clips, define your style and export.",
    .mediaFiles = "Media files",
    .designStudio = "Design studio",
    .onDevice = "Processing on your device",
    .firstClip = "Add your first clip to configure its visual style.",
};
const FrameTexts kSpanishFrame{
    .workspace = "Espacio de trabajo",
    .library = "Biblioteca y archivos",
    .settings = "Ajustes",
    .workspaceLead = "Añade clips, define el estilo y exporta.",
    .mediaFiles = "Archivos multimedia",
    .designStudio = "Diseño",
    .onDevice = "Procesamiento local",
    .firstClip = "Añade el primer clip para configurar su diseño.",
};
const FrameTexts kRussianFrame{
    .workspace = "Рабочая область",
    .library = "Библиотека и сохранение",
    .settings = "Настройки",
    .workspaceLead = "Добавьте ролики, настройте оформление и экспортируйте.",
    .mediaFiles = "Медиафайлы",
    .designStudio = "Дизайн видео",
    .onDevice = "Обработка на устройстве",
    .firstClip = "Добавьте первый ролик для настройки оформления.",
};

// couldNotAdd ends in an open bracket in each language. Whatever shows it has to add the rest and
// the closing bracket, so a translation must keep that ending.
const WorkspaceTexts kEnglishWorkspace{
    .exportClips = "Export clips",
    .processing = "Processing…",
    .videoLinks = "Video links",
    .checkingLinks = "Checking links…",
    .clearErrors = "Clear errors",
    .couldNotAdd = "Could not add (",
    .show = "Show",
};
const WorkspaceTexts kSpanishWorkspace{
    .exportClips = "Exportar",
    .processing = "Procesando…",
    .videoLinks = "Enlaces de vídeo",
    .checkingLinks = "Comprobando enlaces…",
    .clearErrors = "Limpiar errores",
    .couldNotAdd = "No se han añadido (",
    .show = "Abrir",
};
const WorkspaceTexts kRussianWorkspace{
    .exportClips = "Экспорт",
    .processing = "Обработка…",
    .videoLinks = "Ссылки на видео",
    .checkingLinks = "Проверка ссылок…",
    .clearErrors = "Очистить ошибки",
    .couldNotAdd = "Не добавлено (",
    .show = "Открыть",
};

// Copies the listed fields of one table to the end of texts, in the order of the list. N is taken
// from the array itself, so a longer list needs no change here. Table is deduced from both
// arguments, so passing one table with another table's field list does not compile.
template <typename Table, std::size_t N>
void addAll(std::vector<std::string>& texts, const Table& table,
            std::string Table::*const (&fields)[N]) {
  for (const auto field : fields) texts.push_back(table.*field);
}

}  // namespace

const FrameTexts& Copy::frame() const {
  return _inLanguage(kEnglishFrame, kSpanishFrame, kRussianFrame);
}

const WorkspaceTexts& Copy::workspacePage() const {
  return _inLanguage(kEnglishWorkspace, kSpanishWorkspace, kRussianWorkspace);
}

// Joins the page tables of this language into one list of copies. The order of the calls and of
// the field lists is the same for each language, so an index means the same field in all of them:
// if the first list named 5 fields, index 5 would be the first frame text in English, Spanish and
// Russian alike. CopyTest relies on this when it compares languages by index. A table without a
// call here escapes the checks built on this list.
std::vector<std::string> Copy::pageTableTexts() const {
  std::vector<std::string> texts;
  addAll(texts, youtubeCard(), youtubeCardFields);
  addAll(texts, frame(), frameFields);
  addAll(texts, workspacePage(), workspaceFields);
  addAll(texts, captionScope(), captionFields);
  addAll(texts, dropZone(), dropZoneFields);
  addAll(texts, readyMovies(), readyMoviesFields);
  addAll(texts, defaultLogo(), defaultLogoFields);
  addAll(texts, studio(), studioFields);
  return texts;
}

}  // namespace vantle
