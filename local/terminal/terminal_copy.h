#pragma once

// Publication texts of one rendered terminal movie: a title, a publication caption, a
// description and tags from the AI text service. The model sees only frames of the movie (made
// by the host) and the movie's speech transcript, never the movie itself.

#include <QCoro/QCoroTask>
#include <string>

#include "local/channel/host_channel.h"
#include "local/helpers/speech_captions.h"
#include "local/services/secret_store.h"
#include "local/services/together_client.h"

namespace vantle {

struct TerminalCopy {
  GeneratedAnswer answer;             // the accepted answer, as the service gave it
  int sampledFrames = 0;              // frame images sent with the request
  bool speechTranscriptUsed = false;  // the transcript was not empty
};

// What terminalCopy talks to besides the host. The defaults are the product's: the service's
// API base and the recogniser beside the executables; tests point both elsewhere.
struct TerminalCopyServices {
  TogetherClient client{};
  SpeechCaptions speech{};
};

// Asks for the publication texts of the movie at `moviePath` in the language of `locale` ("es",
// "ru", anything else English), `length` naming the description's length preset ("short",
// "medium", "full"). `title` is the title of the movie's stored description, sent as evidence.
// The channel and the secret store must outlive the task.
//
// Fails with TerminalFailure "invalid_text_settings" (no such preset), "ai_key_required",
// "model_unavailable", "content_evidence_unavailable" (no frames and no speech) or
// "content_generation_failed" (two attempts without an acceptable answer); a TogetherFailure of
// the model listing passes up as it is.
QCoro::Task<TerminalCopy> terminalCopy(HostChannel& channel, std::string length, std::string locale,
                                       std::string model, std::string moviePath,
                                       SecretStore& secrets, std::string title,
                                       TerminalCopyServices services = {});

}  // namespace vantle
