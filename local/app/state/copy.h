#pragma once

// The user-interface texts of one language. There is one constant instance for each of "en",
// "es" and "ru"; the views take the one copyFor gives and never change it. Failure codes reach
// the screen only through noticeFor, so every view words a failure the same way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct YouTubeCardTexts;
struct FrameTexts;
struct WorkspaceTexts;
struct CaptionTexts;
struct DropZoneTexts;
struct ReadyMoviesTexts;
struct DefaultLogoTexts;
struct StudioTexts;

struct Copy {
  std::string languageCode;  // "en", "es" or "ru": which instance this is

  // Screen texts.
  std::string librarySubtitle;
  std::string addLinks;
  std::string linksHint;
  std::string watermark;
  std::string quality;
  std::string defaultQuality;  // the settings page's quality field
  std::string logo;
  std::string logoNone;
  std::string logoTransparentPng;
  std::string logoButton;
  std::string logoVideo;
  std::string buttonLabel;
  std::string captions;
  std::string addCaption;
  std::string remove;
  std::string caption;
  std::string mergeClips;
  std::string trimStart;
  std::string trimEnd;
  std::string transition;
  std::string transitionLength;
  std::string removeBackground;
  std::string chooseLogo;
  std::string description;
  std::string title;
  std::string summary;
  std::string tags;
  std::string saveDescription;
  std::string generate;
  std::string apiKey;
  std::string testKey;
  std::string keyReadsCatalog;
  std::string model;
  std::string recommended;
  std::string length;
  std::string lengthShort;
  std::string lengthMedium;
  std::string lengthLong;
  std::string save;
  std::string saved;
  std::string batch;
  std::string encoder;
  std::string hardware;
  std::string software;
  std::string notRun;
  std::string library;
  std::string statusOpen;
  std::string statusSubmitted;
  std::string statusReady;
  std::string statusFailed;
  std::string libraryEmpty;       // no batch in the store, or no clip in the open batch
  std::string settingsCardTitle;  // the card on the settings page

  // While an export renders: which movie ("Movie 2 of 5", "%1" its place, "%2" how many), the
  // name shown for a merged movie, which has no clip of its own, and the progress bar's name.
  std::string exportMovieCount;
  std::string exportMergedMovie;
  std::string exportProgress;
  // The question when the window closes while work runs, and what a start says before the
  // window can open ("%1" the folder or file, "%2" the reason).
  std::string closeQuestion;
  std::string closeStop;
  std::string closeKeep;
  std::string startAlreadyOpen;
  std::string startReadOnly;
  std::string startBrokenStore;
  std::string startSetAside;
  std::string startQuit;

  // Failure messages, read through noticeFor.
  std::string storeUnavailable;
  std::string fileTooLarge;
  std::string unsupportedMedia;
  std::string badHost;
  std::string notAVideo;
  std::string unreachable;
  std::string privateOrLogin;
  std::string emptyBatch;
  std::string uploadIncomplete;
  std::string batchClosed;
  std::string orderMismatch;
  std::string emptyMark;
  std::string emptyMerge;
  std::string trimTooAggressive;
  std::string invalidSpec;
  std::string unsupportedMark;
  std::string generationFailed;
  std::string modelUnavailable;
  std::string browserUnavailable;

  // The import's progress under the drop zone: "%1 of %2 copied" with sizes in megabytes
  // ("%1 MB"); the size alone while the file's own size is unknown.
  std::string importCopied;
  std::string megabytes;

  // The ready movies' short messages: a movie saved, the host's failure to save it (followed by
  // ": " and the host's message or code), and any other failure.
  std::string movieSaved;
  std::string movieNotSaved;
  std::string movieActionIncomplete;

  // Why speech recognition is not offered: the recogniser is missing ("%1" where it belongs),
  // its model ("%1" where it belongs), or both ("%1" the recogniser's place, "%2" the model's).
  std::string speechNeedsRecognizer;
  std::string speechNeedsModel;
  std::string speechNeedsBoth;

  // The pages' own tables in this instance's language, each kept in a source of its own.
  const YouTubeCardTexts& youtubeCard() const;  // copy_youtube.cpp
  const FrameTexts& frame() const;              // copy_frame.cpp
  const WorkspaceTexts& workspacePage() const;  // copy_frame.cpp
  const CaptionTexts& captionScope() const;     // copy_captions.cpp
  const DropZoneTexts& dropZone() const;        // copy_library.cpp
  const ReadyMoviesTexts& readyMovies() const;  // copy_library.cpp
  const DefaultLogoTexts& defaultLogo() const;  // copy_library.cpp
  const StudioTexts& studio() const;            // copy_studio.cpp
  // The name of an output quality ("economy", "medium", "high"); any other code as it stands.
  std::string qualityLabel(std::string_view quality) const;  // copy_studio.cpp
  // Every text of those tables, for checks that walk the whole catalogue.
  std::vector<std::string> pageTableTexts() const;
  // Every sentence of a failure code in this language.
  std::vector<std::string> noticeTexts() const;

  // The sentence for a failure code, or nullopt when the code has none (a null code included);
  // the match is exact and case-sensitive. Views show no banner for a code without a sentence.
  std::optional<std::string> noticeFor(const std::optional<std::string>& code) const;

 private:
  // Of the three texts, or tables of texts, the one in this instance's language.
  template <typename Texts>
  const Texts& _inLanguage(const Texts& english, const Texts& spanish, const Texts& russian) const {
    if (languageCode == "ru") return russian;
    if (languageCode == "es") return spanish;
    return english;
  }
};

// The texts of the YouTube connection card: its status, actions and hints, and the sentence of
// each failure of the session. The browser is named for this system: Chromium first, Google
// Chrome as the other choice.
struct YouTubeCardTexts {
  std::string saved;
  std::string notConnected;
  std::string signInAgain;
  std::string connect;
  std::string capture;
  std::string disconnect;
  std::string hint;
  std::string keychain;
  std::string chromeMissing;
  std::string loginRequired;
  std::string closeChromeSaved;
  std::string closeChrome;
  std::string browserClosed;
  std::string connectFailed;
};

inline constexpr std::string YouTubeCardTexts::*youtubeCardFields[] = {
    &YouTubeCardTexts::saved,
    &YouTubeCardTexts::notConnected,
    &YouTubeCardTexts::signInAgain,
    &YouTubeCardTexts::connect,
    &YouTubeCardTexts::capture,
    &YouTubeCardTexts::disconnect,
    &YouTubeCardTexts::hint,
    &YouTubeCardTexts::keychain,
    &YouTubeCardTexts::chromeMissing,
    &YouTubeCardTexts::loginRequired,
    &YouTubeCardTexts::closeChromeSaved,
    &YouTubeCardTexts::closeChrome,
    &YouTubeCardTexts::browserClosed,
    &YouTubeCardTexts::connectFailed,
};

// The window frame's labels: the three pages' names, the workspace's lead line, its two cards'
// titles, the sidebar's foot and the design card's text before the first clip.
struct FrameTexts {
  std::string workspace;
  std::string library;
  std::string settings;
  std::string workspaceLead;
  std::string mediaFiles;
  std::string designStudio;
  std::string onDevice;
  std::string firstClip;
};

inline constexpr std::string FrameTexts::*frameFields[] = {
    &FrameTexts::workspace,     &FrameTexts::library,    &FrameTexts::settings,
    &FrameTexts::workspaceLead, &FrameTexts::mediaFiles, &FrameTexts::designStudio,
    &FrameTexts::onDevice,      &FrameTexts::firstClip,
};

// The workspace page's own texts; `couldNotAdd` is followed by the count and ")".
struct WorkspaceTexts {
  std::string exportClips;
  std::string processing;
  std::string videoLinks;
  std::string checkingLinks;
  std::string clearErrors;
  std::string couldNotAdd;
  std::string show;
};

inline constexpr std::string WorkspaceTexts::*workspaceFields[] = {
    &WorkspaceTexts::exportClips,   &WorkspaceTexts::processing,  &WorkspaceTexts::videoLinks,
    &WorkspaceTexts::checkingLinks, &WorkspaceTexts::clearErrors, &WorkspaceTexts::couldNotAdd,
    &WorkspaceTexts::show,
};

// The captions part's texts: the per-clip row (its field's label, the switch to manual and the
// recognise button), the two modes, the part's help line, the shared-speech button, which is
// followed by ": " and the clip's name, and the times of a recognised line ("%1" its start, "%2"
// its end, in seconds).
struct CaptionTexts {
  std::string manualCaption;
  std::string toManual;
  std::string recognize;
  std::string allVideos;
  std::string perVideo;
  std::string help;
  std::string sharedSpeech;
  std::string segmentTimes;
};

inline constexpr std::string CaptionTexts::*captionFields[] = {
    &CaptionTexts::manualCaption, &CaptionTexts::toManual,     &CaptionTexts::recognize,
    &CaptionTexts::allVideos,     &CaptionTexts::perVideo,     &CaptionTexts::help,
    &CaptionTexts::sharedSpeech,  &CaptionTexts::segmentTimes,
};

// The drop zone's headline while idle and while importing, its formats line and its button.
struct DropZoneTexts {
  std::string dropHere;
  std::string importing;
  std::string formats;
  std::string addFiles;
};

inline constexpr std::string DropZoneTexts::*dropZoneFields[] = {
    &DropZoneTexts::dropHere,
    &DropZoneTexts::importing,
    &DropZoneTexts::formats,
    &DropZoneTexts::addFiles,
};

// The ready movies' heading and their save buttons, one movie's and all of them.
struct ReadyMoviesTexts {
  std::string heading;
  std::string saveAs;
  std::string saveAll;
};

inline constexpr std::string ReadyMoviesTexts::*readyMoviesFields[] = {
    &ReadyMoviesTexts::heading,
    &ReadyMoviesTexts::saveAs,
    &ReadyMoviesTexts::saveAll,
};

// The settings page's default logo: its title, help line and two buttons.
struct DefaultLogoTexts {
  std::string title;
  std::string help;
  std::string choose;
  std::string clear;
};

inline constexpr std::string DefaultLogoTexts::*defaultLogoFields[] = {
    &DefaultLogoTexts::title,
    &DefaultLogoTexts::help,
    &DefaultLogoTexts::choose,
    &DefaultLogoTexts::clear,
};

// The studio's texts: the output and canvas card, the layer cards of the logo and the captions,
// the menus' choices, the name assistive technology gives a colour swatch ("%1" the colour's
// ARGB value in hexadecimal) and the live preview. The studio menu and the settings page name the
// qualities through `Copy::qualityLabel`.
struct StudioTexts {
  std::string outputCanvas;
  std::string vertical;
  std::string horizontal;
  std::string square;
  std::string qualityEconomy;
  std::string qualityMedium;
  std::string qualityHigh;
  std::string blurFill;
  std::string blurLine;
  std::string internalBorder;
  std::string borderNone;
  std::string borderSolid;
  std::string borderGradient;
  std::string borderVibrant;
  std::string borderWidth;
  std::string logoJpeg;
  std::string watermarkLayout;
  std::string captionLayout;
  std::string captionStyle;
  std::string styleClassic;
  std::string styleOutline;
  std::string styleEditorial;
  std::string defaultLogo;
  std::string layerSubtitle;
  std::string horizontalPosition;
  std::string verticalPosition;
  std::string size;
  std::string opacity;
  std::string backdrop;
  std::string backdropNone;
  std::string backdropSolid;
  std::string backdropSoft;
  std::string backdropOpacity;
  std::string swatch;
  std::string liveLayout;
  std::string dragHint;
};

inline constexpr std::string StudioTexts::*studioFields[] = {
    &StudioTexts::outputCanvas,
    &StudioTexts::vertical,
    &StudioTexts::horizontal,
    &StudioTexts::square,
    &StudioTexts::qualityEconomy,
    &StudioTexts::qualityMedium,
    &StudioTexts::qualityHigh,
    &StudioTexts::blurFill,
    &StudioTexts::blurLine,
    &StudioTexts::internalBorder,
    &StudioTexts::borderNone,
    &StudioTexts::borderSolid,
    &StudioTexts::borderGradient,
    &StudioTexts::borderVibrant,
    &StudioTexts::borderWidth,
    &StudioTexts::logoJpeg,
    &StudioTexts::watermarkLayout,
    &StudioTexts::captionLayout,
    &StudioTexts::captionStyle,
    &StudioTexts::styleClassic,
    &StudioTexts::styleOutline,
    &StudioTexts::styleEditorial,
    &StudioTexts::defaultLogo,
    &StudioTexts::layerSubtitle,
    &StudioTexts::horizontalPosition,
    &StudioTexts::verticalPosition,
    &StudioTexts::size,
    &StudioTexts::opacity,
    &StudioTexts::backdrop,
    &StudioTexts::backdropNone,
    &StudioTexts::backdropSolid,
    &StudioTexts::backdropSoft,
    &StudioTexts::backdropOpacity,
    &StudioTexts::swatch,
    &StudioTexts::liveLayout,
    &StudioTexts::dragHint,
};

// Every text field by name, so that checks can walk them all; languageCode is not a text.
struct CopyField {
  std::string_view name;
  std::string Copy::*member;
};

inline constexpr CopyField copyFields[] = {
    {"librarySubtitle", &Copy::librarySubtitle},
    {"closeQuestion", &Copy::closeQuestion},
    {"closeStop", &Copy::closeStop},
    {"closeKeep", &Copy::closeKeep},
    {"startAlreadyOpen", &Copy::startAlreadyOpen},
    {"startReadOnly", &Copy::startReadOnly},
    {"startBrokenStore", &Copy::startBrokenStore},
    {"startSetAside", &Copy::startSetAside},
    {"startQuit", &Copy::startQuit},
    {"addLinks", &Copy::addLinks},
    {"linksHint", &Copy::linksHint},
    {"watermark", &Copy::watermark},
    {"quality", &Copy::quality},
    {"defaultQuality", &Copy::defaultQuality},
    {"logo", &Copy::logo},
    {"logoNone", &Copy::logoNone},
    {"logoTransparentPng", &Copy::logoTransparentPng},
    {"logoButton", &Copy::logoButton},
    {"logoVideo", &Copy::logoVideo},
    {"buttonLabel", &Copy::buttonLabel},
    {"captions", &Copy::captions},
    {"addCaption", &Copy::addCaption},
    {"remove", &Copy::remove},
    {"caption", &Copy::caption},
    {"mergeClips", &Copy::mergeClips},
    {"trimStart", &Copy::trimStart},
    {"trimEnd", &Copy::trimEnd},
    {"transition", &Copy::transition},
    {"transitionLength", &Copy::transitionLength},
    {"removeBackground", &Copy::removeBackground},
    {"chooseLogo", &Copy::chooseLogo},
    {"description", &Copy::description},
    {"title", &Copy::title},
    {"summary", &Copy::summary},
    {"tags", &Copy::tags},
    {"saveDescription", &Copy::saveDescription},
    {"generate", &Copy::generate},
    {"apiKey", &Copy::apiKey},
    {"testKey", &Copy::testKey},
    {"keyReadsCatalog", &Copy::keyReadsCatalog},
    {"model", &Copy::model},
    {"recommended", &Copy::recommended},
    {"length", &Copy::length},
    {"lengthShort", &Copy::lengthShort},
    {"lengthMedium", &Copy::lengthMedium},
    {"lengthLong", &Copy::lengthLong},
    {"save", &Copy::save},
    {"saved", &Copy::saved},
    {"batch", &Copy::batch},
    {"encoder", &Copy::encoder},
    {"hardware", &Copy::hardware},
    {"software", &Copy::software},
    {"notRun", &Copy::notRun},
    {"library", &Copy::library},
    {"statusOpen", &Copy::statusOpen},
    {"statusSubmitted", &Copy::statusSubmitted},
    {"statusReady", &Copy::statusReady},
    {"statusFailed", &Copy::statusFailed},
    {"libraryEmpty", &Copy::libraryEmpty},
    {"settingsCardTitle", &Copy::settingsCardTitle},
    {"exportMovieCount", &Copy::exportMovieCount},
    {"exportMergedMovie", &Copy::exportMergedMovie},
    {"exportProgress", &Copy::exportProgress},
    {"storeUnavailable", &Copy::storeUnavailable},
    {"fileTooLarge", &Copy::fileTooLarge},
    {"unsupportedMedia", &Copy::unsupportedMedia},
    {"badHost", &Copy::badHost},
    {"notAVideo", &Copy::notAVideo},
    {"unreachable", &Copy::unreachable},
    {"privateOrLogin", &Copy::privateOrLogin},
    {"emptyBatch", &Copy::emptyBatch},
    {"uploadIncomplete", &Copy::uploadIncomplete},
    {"batchClosed", &Copy::batchClosed},
    {"orderMismatch", &Copy::orderMismatch},
    {"emptyMark", &Copy::emptyMark},
    {"emptyMerge", &Copy::emptyMerge},
    {"trimTooAggressive", &Copy::trimTooAggressive},
    {"invalidSpec", &Copy::invalidSpec},
    {"unsupportedMark", &Copy::unsupportedMark},
    {"generationFailed", &Copy::generationFailed},
    {"modelUnavailable", &Copy::modelUnavailable},
    {"browserUnavailable", &Copy::browserUnavailable},
    {"importCopied", &Copy::importCopied},
    {"megabytes", &Copy::megabytes},
    {"movieSaved", &Copy::movieSaved},
    {"movieNotSaved", &Copy::movieNotSaved},
    {"movieActionIncomplete", &Copy::movieActionIncomplete},
    {"speechNeedsRecognizer", &Copy::speechNeedsRecognizer},
    {"speechNeedsModel", &Copy::speechNeedsModel},
    {"speechNeedsBoth", &Copy::speechNeedsBoth},
};

// The instance of "en", "es" or "ru"; any other code, unknown or empty, gives the English one.
const Copy& copyFor(std::string_view languageCode);

}  // namespace vantle
