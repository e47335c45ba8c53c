// The studio's texts, in English, Spanish and Russian.

#include <string>
#include <string_view>

#include "local/app/state/copy.h"

namespace vantle {
namespace {

// The three quality texts are also what qualityLabel() returns, so changing one here changes it in
// both places. In swatch, %1 marks the place of a value and must stay in each translation.
const StudioTexts kEnglishStudio{
    .outputCanvas = "Output & canvas",
    .vertical = "Vertical",
    .horizontal = "Horizontal",
    .square = "Square 1:1",
    .qualityEconomy = "Economy",
    .qualityMedium = "Optimal",
    .qualityHigh = "High quality",
    .blurFill = "Blur fill",
    .blurLine = "Fill the unused space with the moving source video.",
    .internalBorder = "Internal border",
    .borderNone = "None",
    .borderSolid = "Solid",
    .borderGradient = "Soft gradient",
    .borderVibrant = "Vibrant",
    .borderWidth = "Border width",
    .logoJpeg = "JPEG",
    .watermarkLayout = "Watermark layout",
    .captionLayout = "Caption layout",
    .captionStyle = "Caption style",
    .styleClassic = "Classic plate",
    .styleOutline = "Outline",
    .styleEditorial = "Editorial",
    .defaultLogo = "Use default watermark logo",
    .layerSubtitle = "Position · opacity · backdrop",
    .horizontalPosition = "Horizontal position",
    .verticalPosition = "Vertical position",
    .size = "Size",
    .opacity = "Opacity",
    .backdrop = "Backdrop",
    .backdropNone = "None",
    .backdropSolid = "Solid",
    .backdropSoft = "Soft card",
    .backdropOpacity = "Backdrop opacity",
    .swatch = "Color %1",
    .liveLayout = "Live layout",
    .dragHint = "Drag the logo or caption to place it.",
};
// Some texts equal the English ones, such as "Outline" and "Color %1". CopyTest allows this
// through a list of exact English texts. If the English "Outline" were reworded and the Spanish
// text followed it, the test would fail until its list had the new wording.
const StudioTexts kSpanishStudio{
    .outputCanvas = "Salida y fondo",
    .vertical = "Vertical",
    .horizontal = "Horizontal",
    .square = "Cuadrado 1:1",
    .qualityEconomy = "Económico",
    .qualityMedium = "Óptimo",
    .qualityHigh = "Alta calidad",
    .blurFill = "Fondo desenfocado",
    .blurLine = "Rellena los márgenes con el vídeo original.",
    .internalBorder = "Borde interior",
    .borderNone = "Ninguno",
    .borderSolid = "Un color",
    .borderGradient = "Degradado suave",
    .borderVibrant = "Vibrant",
    .borderWidth = "Grosor",
    .logoJpeg = "JPEG",
    .watermarkLayout = "Diseño del logo",
    .captionLayout = "Diseño de subtítulos",
    .captionStyle = "Estilo de subtítulos",
    .styleClassic = "Classic plate",
    .styleOutline = "Outline",
    .styleEditorial = "Editorial",
    .defaultLogo = "Usar el logotipo predeterminado",
    .layerSubtitle = "Posición · opacidad · fondo",
    .horizontalPosition = "Posición horizontal",
    .verticalPosition = "Posición vertical",
    .size = "Tamaño",
    .opacity = "Opacidad",
    .backdrop = "Fondo",
    .backdropNone = "Sin fondo",
    .backdropSolid = "Sólido",
    .backdropSoft = "Tarjeta suave",
    .backdropOpacity = "Opacidad del fondo",
    .swatch = "Color %1",
    .liveLayout = "Vista del diseño",
    .dragHint = "Arrastra el logo o el texto.",
};
// Only "JPEG" and "Vibrant" may match the English table here, as CopyTest has no further
// exceptions for Russian. Two fields may share one text, as borderSolid and backdropSolid do,
// because languages are compared field by field.
const StudioTexts kRussianStudio{
    .outputCanvas = "Выходной кадр и фон",
    .vertical = "Вертикально",
    .horizontal = "Горизонтально",
    .square = "Квадрат 1:1",
    .qualityEconomy = "Эконом",
    .qualityMedium = "Оптимальный",
    .qualityHigh = "Высокое качество",
    .blurFill = "Размытый фон в полях",
    .blurLine = "Заполнить свободные поля размытым исходным видео.",
    .internalBorder = "Внутренняя рамка",
    .borderNone = "Нет",
    .borderSolid = "Одноцветная",
    .borderGradient = "Лёгкий градиент",
    .borderVibrant = "Vibrant",
    .borderWidth = "Толщина рамки",
    .logoJpeg = "JPEG",
    .watermarkLayout = "Оформление водяного знака",
    .captionLayout = "Оформление подписи",
    .captionStyle = "Стиль подписи",
    .styleClassic = "Плашка",
    .styleOutline = "Обводка",
    .styleEditorial = "Редакционный",
    .defaultLogo = "Применить логотип по умолчанию",
    .layerSubtitle = "Положение · прозрачность · подложка",
    .horizontalPosition = "По горизонтали",
    .verticalPosition = "По вертикали",
    .size = "Размер",
    .opacity = "Непрозрачность",
    .backdrop = "Подложка",
    .backdropNone = "Без подложки",
    .backdropSolid = "Одноцветная",
    .backdropSoft = "Мягкая плашка",
    .backdropOpacity = "Непрозрачность подложки",
    .swatch = "Цвет %1",
    .liveLayout = "Предпросмотр оформления",
    .dragHint = "Перетаскивайте логотип и подпись прямо на кадре.",
};

}  // namespace

// Chooses the whole table at once, so the texts of one call are in a single language.
// qualityLabel() reads its names through this method as well and so follows the same choice.
const StudioTexts& Copy::studio() const {
  return _inLanguage(kEnglishStudio, kSpanishStudio, kRussianStudio);
}

// Turns a quality code into the name shown for it. The match is exact and in lower case: "medium"
// gives "Optimal" in English, while "Medium" matches nothing and comes back as it is. The result
// is a copy that the caller owns.
std::string Copy::qualityLabel(std::string_view quality) const {
  // Bound as a reference, so that looking up one name does not copy the whole table.
  const StudioTexts& texts = studio();
  if (quality == "economy") return texts.qualityEconomy;
  if (quality == "medium") return texts.qualityMedium;
  if (quality == "high") return texts.qualityHigh;
  // An unknown code is returned unchanged, so "lossless" gives "lossless" and an empty code gives
  // an empty text. The conversion is written out because a string_view does not turn into a string
  // by itself, and the copy keeps the result valid after the caller's characters are gone.
  return std::string(quality);
}

}  // namespace vantle
