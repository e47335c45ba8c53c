#pragma once

#include "local/helpers/video_downloader.h"
#include "local/store/intake.h"

namespace vantle {

// The link probe that the application hands to Intake::probeAccepted: the video downloader's
// probe, with the downloader's options (where yt-dlp lives, the YouTube cookie lender) bound in.
LinkProbe deviceProbe(DownloaderOptions options = {});

}  // namespace vantle
