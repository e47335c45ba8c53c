// The captions part's texts, in English, Spanish and Russian.

#include "local/app/state/copy.h"

namespace vantle {
namespace {

// Designated initializers have to follow the order in which CaptionTexts declares its fields. In
// segmentTimes the marks %1 and %2 are places for two values, so a translation must keep both.
const CaptionTexts kEnglishCaptions{
    .manualCaption = "Caption (empty = off)",
    .toManual = "Switch to manual / no AI",
    .recognize = "Recognize speech · offline",
    .allVideos = "All videos",
    .perVideo = "Per video",
    .help =
        "Type captions manually, or transcribe speech locally on this computer. Review "
        "recognition before export.",
    .sharedSpeech = "Use speech as common text",
    .segmentTimes = "%1–%2 s",
};
const CaptionTexts kSpanishCaptions{
    .manualCaption = "Texto (vacío = sin texto)",
    .toManual = "Pasar a manual / sin IA",
    .recognize = "Reconocer la voz · sin conexión",
    .allVideos = "Todos los vídeos",
    .perVideo = "Por vídeo",
    .help =
        "Escribe los textos a mano o transcribe la voz localmente en este equipo. Revisa el "
        "reconocimiento antes de exportar.",
    .sharedSpeech = "Usar la voz como texto común",
    .segmentTimes = "%1–%2 s",
};
// The unit in segmentTimes is the Cyrillic letter, which only looks like the Latin "s" of the
// other two tables. CopyTest requires the Russian text to differ from the English one, so retyping
// it in Latin would fail there.
const CaptionTexts kRussianCaptions{
    .manualCaption = "Подпись (пусто = выключена)",
    .toManual = "Вручную / без ИИ",
    .recognize = "Распознать речь · локально",
    .allVideos = "Все видео",
    .perVideo = "Отдельно",
    .help =
        "Введите подписи вручную или распознайте речь локально на этом компьютере. Проверьте "
        "текст до экспорта.",
    .sharedSpeech = "Общий текст из речи",
    .segmentTimes = "%1–%2 с",
};

}  // namespace

// The arguments go in as English, Spanish, Russian. All three have one type, so a swapped pair
// would still compile and show the wrong language.
const CaptionTexts& Copy::captionScope() const {
  return _inLanguage(kEnglishCaptions, kSpanishCaptions, kRussianCaptions);
}

}  // namespace vantle
