#include "local/render/font_catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "local/process/private_temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 240;
constexpr int kHeight = 64;

struct Bounds {
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  int painted = 0;
};

Bounds inkOf(const std::vector<std::uint8_t>& rgba) {
  Bounds bounds;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4 + 3] == 0) continue;
      ++bounds.painted;
      bounds.left = std::min(bounds.left, x);
      bounds.right = std::max(bounds.right, x);
      bounds.top = std::min(bounds.top, y);
      bounds.bottom = std::max(bounds.bottom, y);
    }
  }
  return bounds;
}

// Keeps the picture for a person to look at, over a dark grey so white text shows.
void keep(const std::vector<std::uint8_t>& rgba, const std::string& name) {
  fs::create_directories(VANTLE_TEST_OUTPUT_DIR);
  const QImage text(rgba.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGBA8888);
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  picture.fill(QColor(48, 52, 60));
  QPainter(&picture).drawImage(0, 0, text);
  picture.save(QString::fromStdString(std::string(VANTLE_TEST_OUTPUT_DIR) + "/" + name + ".png"));
}

std::vector<std::uint8_t> pixelsOf(const std::string& font, const std::string& text,
                                   const CatalogTextStyle& style = {}) {
  const auto pixels = catalogPixels(font, text, 32, 255, 255, 255, kWidth, kHeight, style);
  if (!pixels) {
    ADD_FAILURE() << "no pixels for \"" << text << "\" in " << font
                  << " (is the catalogue installed? run scripts/fonts and rebuild)";
    return std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
  }
  EXPECT_EQ(pixels->size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
  return *pixels;
}

// Puts a stand-in "ffmpeg" first on the search path for the life of the object.
class FakeFfmpeg {
 public:
  explicit FakeFfmpeg(const std::string& body) : _folder(makePrivateTempDir("vantle-fake-ffmpeg")) {
    const fs::path script = _folder / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    _savedPath = path ? path : "";
    setenv("PATH", (_folder.string() + ":" + _savedPath).c_str(), 1);
  }
  ~FakeFfmpeg() {
    setenv("PATH", _savedPath.c_str(), 1);
    fs::remove_all(_folder);
  }
  const fs::path& folder() const { return _folder; }

 private:
  fs::path _folder;
  std::string _savedPath;
};

TEST(FontCatalogue, NamesMapToTheirFiles) {
  const auto& catalogue = fontCatalogue();
  ASSERT_EQ(catalogue.size(), 10u);
  EXPECT_STREQ(catalogue[4].font, "playfair_display");
  EXPECT_STREQ(catalogue[4].file, "playfair-display.ttf");
  for (const CatalogEntry& entry : catalogue) {
    EXPECT_EQ(catalogFont(entry.font), catalogFolder() + "/" + entry.file)
        << entry.font << " (run scripts/fonts and rebuild)";
  }
}

TEST(FontCatalogue, UnknownNameHasNoFile) {
  EXPECT_EQ(catalogFont("comic_sans"), std::nullopt);
  EXPECT_EQ(catalogFont(""), std::nullopt);
  EXPECT_EQ(catalogFont("inter.ttf"), std::nullopt);
}

TEST(FontCatalogue, OnlyTheFolderBesideTheExecutableCounts) {
  EXPECT_EQ(catalogFolder(), QCoreApplication::applicationDirPath().toStdString() + "/fonts");
  // Font-looking files under the working folder are never picked up.
  const fs::path work = makePrivateTempDir("vantle-font-cwd");
  fs::create_directories(work / "assets/fonts/catalog");
  std::ofstream(work / "assets/fonts/catalog/inter.ttf") << "not a font";
  const fs::path before = fs::current_path();
  fs::current_path(work);
  const auto found = catalogFont("inter");
  fs::current_path(before);
  fs::remove_all(work);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, catalogFolder() + "/inter.ttf");
}

TEST(FontCatalogue, HexClampsEachChannel) {
  EXPECT_EQ(_hex(110, 36, 48), "0x6e2430");
  EXPECT_EQ(_hex(0, 255, 10), "0x00ff0a");
  EXPECT_EQ(_hex(-3, 300, 255), "0x00ffff");
}

TEST(FontCatalogue, FilterPathEscapesForBothParsingLevels) {
  EXPECT_EQ(_filterPath("/a/b.ttf"), "/a/b.ttf");
  EXPECT_EQ(_filterPath("C:\\fonts\\a.ttf"), "C\\:/fonts/a.ttf");
  EXPECT_EQ(_filterPath("/it's"), "/it'\\\\\\''s");
}

TEST(FontCatalogue, FilterTextCarriesTheStyle) {
  EXPECT_EQ(_drawtextFilter("/f/inter.ttf", "/t/line.txt", 40, 255, 255, 255, {}),
            "drawtext=fontfile='/f/inter.ttf':textfile='/t/line.txt':expansion=none:fontsize=40:"
            "fontcolor=0xffffff@1.000:x=(w-text_w)/2:y=(h-text_h)/2");
  CatalogTextStyle styled;
  styled.opacity = 0.72;
  styled.shadow = true;
  styled.strokeWidth = 3;
  styled.strokeRed = 110;
  styled.strokeGreen = 36;
  styled.strokeBlue = 48;
  EXPECT_EQ(_drawtextFilter("/f/a.ttf", "/t/l.txt", 12, 1, 2, 3, styled),
            "drawtext=fontfile='/f/a.ttf':textfile='/t/l.txt':expansion=none:fontsize=12:"
            "fontcolor=0x010203@0.720:x=(w-text_w)/2:y=(h-text_h)/2"
            ":shadowcolor=black@0.65:shadowx=2:shadowy=2:borderw=3:bordercolor=0x6e2430");
  CatalogTextStyle loud;
  loud.opacity = 1.5;
  EXPECT_NE(_drawtextFilter("/a", "/b", 9, 0, 0, 0, loud).find("@1.000:"), std::string::npos);
  loud.opacity = -2;
  EXPECT_NE(_drawtextFilter("/a", "/b", 9, 0, 0, 0, loud).find("@0.000:"), std::string::npos);
}

TEST(FontCatalogue, NothingToDrawGivesNoPixelsWithoutRunningFfmpeg) {
  // A stand-in that would leave a mark if anything ran it.
  FakeFfmpeg fake("touch \"$(dirname \"$0\")/ran\"; exit 1");
  EXPECT_EQ(catalogPixels("comic_sans", "Hi", 20, 0, 0, 0, 100, 40), std::nullopt);
  EXPECT_EQ(catalogPixels("inter", "  \t\u00a0 ", 20, 0, 0, 0, 100, 40), std::nullopt);
  EXPECT_EQ(catalogPixels("inter", "", 20, 0, 0, 0, 100, 40), std::nullopt);
  EXPECT_EQ(catalogPixels("inter", "Hi", 0, 0, 0, 0, 100, 40), std::nullopt);
  EXPECT_EQ(catalogPixels("inter", "Hi", 20, 0, 0, 0, 1, 40), std::nullopt);
  EXPECT_EQ(catalogPixels("inter", "Hi", 20, 0, 0, 0, 100, 1), std::nullopt);
  EXPECT_FALSE(fs::exists(fake.folder() / "ran"));
}

TEST(FontCatalogue, DrawsCentredTextInARealFont) {
  const auto pixels = pixelsOf("inter", "Hello");
  keep(pixels, "catalog-inter-hello");
  const Bounds ink = inkOf(pixels);
  ASSERT_GT(ink.painted, 100);
  // Centred: the margins on either side differ by a few pixels at most.
  EXPECT_LE(std::abs(ink.left - (kWidth - 1 - ink.right)), 4);
  EXPECT_LE(std::abs(ink.top - (kHeight - 1 - ink.bottom)), 6);
  // White text in straight alpha: the anti-aliased edges keep the full colour, only their alpha
  // falls off (drawtext itself leaves them grey).
  int edges = 0;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i + 3] == 0) continue;
    if (pixels[i + 3] < 255) ++edges;
    EXPECT_EQ(pixels[i], 255) << "alpha " << int{pixels[i + 3]};
    EXPECT_EQ(pixels[i + 1], 255);
    EXPECT_EQ(pixels[i + 2], 255);
  }
  EXPECT_GT(edges, 20);
}

TEST(FontCatalogue, StrokeAndShadowKeepTheirColours) {
  CatalogTextStyle style;
  style.shadow = true;
  style.strokeWidth = 2;
  style.strokeRed = 110;
  style.strokeGreen = 36;
  style.strokeBlue = 48;
  const auto pixels = catalogPixels("inter", "Hey", 32, 255, 255, 255, kWidth, kHeight, style);
  ASSERT_TRUE(pixels.has_value());
  keep(*pixels, "catalog-inter-stroke-shadow");
  // The stroke's outer edge against the transparent frame keeps the stroke colour in straight
  // alpha, within the rounding of one division.
  int strokeEdges = 0;
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    const std::uint8_t* p = pixels->data() + i;
    if (p[3] == 0 || p[3] == 255) continue;
    if (std::abs(p[0] - 110) <= 1 && std::abs(p[1] - 36) <= 1 && std::abs(p[2] - 48) <= 1) {
      ++strokeEdges;
    }
  }
  EXPECT_GT(strokeEdges, 20);
}

TEST(FontCatalogue, DrawsCyrillicWhereTheFontCoversIt) {
  // A font without a glyph draws the same empty box for every letter, so two different letters
  // giving the same pixels means the glyphs are missing.
  for (const char* font : {"inter", "literata", "roboto"}) {
    SCOPED_TRACE(font);
    const auto pe = pixelsOf(font, "П");
    const auto de = pixelsOf(font, "Ж");
    EXPECT_GT(inkOf(pe).painted, 50);
    EXPECT_NE(pe, de);
  }
  keep(pixelsOf("literata", "Привет, мир"), "catalog-literata-cyrillic");
  EXPECT_EQ(pixelsOf("bebas_neue", "П"), pixelsOf("bebas_neue", "Ж"));
}

TEST(FontCatalogue, TextIsDrawnAsWritten) {
  // Without expansion=none the percent sign fails the run and the backslash is dropped.
  const auto percent = pixelsOf("inter", "100%");
  EXPECT_GT(inkOf(percent).painted, 50);
  EXPECT_NE(pixelsOf("inter", "a\\b"), pixelsOf("inter", "ab"));
}

TEST(FontCatalogue, StyleChangesThePixels) {
  CatalogTextStyle faint;
  faint.opacity = 0.5;
  const Bounds plain = inkOf(pixelsOf("inter", "Ab"));
  const auto faintPixels = pixelsOf("inter", "Ab", faint);
  int maxAlpha = 0;
  for (std::size_t i = 3; i < faintPixels.size(); i += 4) {
    maxAlpha = std::max<int>(maxAlpha, faintPixels[i]);
  }
  // drawtext blends the colour's alpha like a colour channel, so on a transparent frame the
  // alpha comes out near opacity squared (64 here): fainter, never opaque.
  EXPECT_GT(maxAlpha, 0);
  EXPECT_LE(maxAlpha, 128);
  CatalogTextStyle shadowed;
  shadowed.shadow = true;
  EXPECT_GT(inkOf(pixelsOf("inter", "Ab", shadowed)).painted, plain.painted);
  CatalogTextStyle stroked;
  stroked.strokeWidth = 3;
  EXPECT_GT(inkOf(pixelsOf("inter", "Ab", stroked)).painted, plain.painted);
}

TEST(FontCatalogue, FontPathWithColonAndQuoteReachesFfmpeg) {
  const auto inter = catalogFont("inter");
  ASSERT_TRUE(inter.has_value());
  const fs::path odd = makePrivateTempDir("vantle-font-path") / "it's:odd";
  fs::create_directories(odd);
  fs::copy_file(*inter, odd / "font.ttf");
  const auto viaOddPath =
      _drawtextPixels((odd / "font.ttf").string(), "Hello", 32, 255, 255, 255, kWidth, kHeight, {});
  fs::remove_all(odd.parent_path());
  // ffmpeg silently falls back to a system font for a path it cannot open, so only the same
  // pixels as the catalogue's own file prove the path arrived intact.
  ASSERT_TRUE(viaOddPath.has_value());
  EXPECT_EQ(*viaOddPath, pixelsOf("inter", "Hello"));
}

TEST(FontCatalogue, SameLineIsDrawnOncePerProcess) {
  const auto first = pixelsOf("inter", "Drawn once");
  // Every ffmpeg run fails from here on: only a line drawn before still has pixels.
  FakeFfmpeg failing("exit 1");
  const auto again = catalogPixels("inter", "Drawn once", 32, 255, 255, 255, kWidth, kHeight);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, first);

  struct Other {
    const char* what;
    const char* font;
    const char* text;
    int size, red, width;
    CatalogTextStyle style;
  };
  CatalogTextStyle outlined, shadowed, faint;
  outlined.strokeWidth = 2;
  shadowed.shadow = true;
  faint.opacity = 0.5;
  const Other others[] = {
      {"text", "inter", "Drawn twice", 32, 255, kWidth, {}},
      {"font", "roboto", "Drawn once", 32, 255, kWidth, {}},
      {"size", "inter", "Drawn once", 33, 255, kWidth, {}},
      {"colour", "inter", "Drawn once", 32, 254, kWidth, {}},
      {"box", "inter", "Drawn once", 32, 255, kWidth - 2, {}},
      {"outline", "inter", "Drawn once", 32, 255, kWidth, outlined},
      {"shadow", "inter", "Drawn once", 32, 255, kWidth, shadowed},
      {"opacity", "inter", "Drawn once", 32, 255, kWidth, faint},
  };
  for (const Other& other : others) {
    SCOPED_TRACE(other.what);
    EXPECT_FALSE(catalogPixels(other.font, other.text, other.size, other.red, 255, 255, other.width,
                               kHeight, other.style)
                     .has_value());
  }
}

TEST(FontCatalogue, WrongLengthOrFailedRunGivesNothingAndCleansUp) {
  struct Case {
    const char* script;
    bool expectPixels;
  };
  // The stand-in notes the run's temporary folder (its output's folder), then writes the output.
  const std::string record =
      "for a; do out=\"$a\"; done; dirname \"$out\" > \"$(dirname \"$0\")/dir\"; ";
  const Case cases[] = {
      {"head -c 100 /dev/zero > \"$out\"", false},
      {"head -c 400 /dev/zero > \"$out\"; exit 1", false},
      {"exit 0", false},
      {"head -c 400 /dev/zero > \"$out\"", true},  // 10 x 10 x 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    FakeFfmpeg fake(record + c.script);
    const auto pixels = catalogPixels("inter", "Hi", 8, 0, 0, 0, 10, 10);
    EXPECT_EQ(pixels.has_value(), c.expectPixels);
    std::ifstream dirFile(fake.folder() / "dir");
    std::string runFolder;
    std::getline(dirFile, runFolder);
    ASSERT_FALSE(runFolder.empty());
    EXPECT_EQ(fs::path(runFolder).filename().string().rfind("vantle-font", 0), 0u);
    EXPECT_FALSE(fs::exists(runFolder));
  }
}

}  // namespace
}  // namespace vantle
