/*
 * Builds a probe that can be called repeatedly, since the closure keeps its own options.
 */
#include "local/store/device_probe.h"

#include <utility>

namespace vantle {

LinkProbe deviceProbe(DownloaderOptions options) {
  return [options = std::move(options)](std::string link, std::chrono::milliseconds limit) {
    return ytdlpProbe(std::move(link), limit, options);
  };
}

}  // namespace vantle
