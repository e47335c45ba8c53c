// vantle_api: the terminal API's command. It holds no logic of its own: it becomes the
// vantle_api_host that lies beside its own resolved executable, with "--vantle-api" put ahead of
// the user's arguments. Plain C and POSIX, so it starts fast and links nothing of the project.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kCannotStartHost = 69;
constexpr size_t kPathBuffer = 2048;
constexpr const char* kHostName = "/vantle_api_host";
constexpr const char* kTerminalFlag = "--vantle-api";

}  // namespace

int main(int argc, char** argv) {
  // realpath allocates a buffer as long as the resolved path needs, so a long path fails or
  // resolves whole; it is never cut.
  std::unique_ptr<char, decltype(&std::free)> self(realpath("/proc/self/exe", nullptr), &std::free);
  if (!self) return kCannotStartHost;

  char* slash = std::strrchr(self.get(), '/');
  if (slash == nullptr) return kCannotStartHost;
  *slash = '\0';

  // A host path cut to fit would name a different file, and exec would run that one.
  char host[kPathBuffer];
  int length = std::snprintf(host, sizeof host, "%s%s", self.get(), kHostName);
  if (length < 0 || static_cast<size_t>(length) >= sizeof host) return kCannotStartHost;

  std::vector<char*> arguments;
  arguments.reserve(static_cast<size_t>(argc) + 2);
  arguments.push_back(host);
  arguments.push_back(const_cast<char*>(kTerminalFlag));
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);

  execv(host, arguments.data());
  std::perror("Vantle terminal host");
  return kCannotStartHost;
}
