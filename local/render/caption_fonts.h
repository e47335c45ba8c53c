#pragma once

// The two font families of the caption images. Captions are set in the catalogue's own Inter and
// Literata, registered with Qt under names of their own, so a caption never picks up whichever
// "Inter" the system happens to have; both files cover Cyrillic, so Russian captions never show
// missing glyphs.

namespace vantle {

inline constexpr const char* kInterCyrillic = "InterCyrillic";
inline constexpr const char* kLiterataCyrillic = "LiterataCyrillic";

// Adds the catalogue's inter.ttf and literata.ttf as application fonts and makes
// "InterCyrillic" and "LiterataCyrillic" stand for them, each falling back to "Inter", then
// "Literata". Once per process; later calls only report. True when both files were registered.
// Call on the thread that owns the application.
bool registerCaptionFonts();

}  // namespace vantle
