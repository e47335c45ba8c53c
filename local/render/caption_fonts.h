#pragma once

// The two font families of the caption images. Captions are set in the catalogue's own Inter and
// Literata, registered with Qt under names of their own, so a caption never picks up whichever
// "Inter" the system happens to have; both files cover Cyrillic, so Russian captions never show
// missing glyphs.

namespace vantle {

inline constexpr const char* kInterCyrillic = "InterCyrillic";
inline constexpr const char* kLiterataCyrillic = "LiterataCyrillic";
// The colour emoji font the set-up installs; neither catalogue font has emoji, and without it an
// emoji would come from whatever monochrome font has the code point, or as an empty box.
inline constexpr const char* kEmojiFamily = "Noto Color Emoji";

// Adds the catalogue's inter.ttf and literata.ttf as application fonts and makes
// "InterCyrillic" and "LiterataCyrillic" stand for them, each falling back to "Inter", then
// "Literata", then the emoji font; "Inter" and "Literata" themselves (the window and its preview)
// fall back to the emoji font as well. Once per process; later calls only report. True when both
// files were registered.
// Call on the thread that owns the application.
bool registerCaptionFonts();

}  // namespace vantle
