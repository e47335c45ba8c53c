/*
 * Steers which check runs by replacing PATH: system folders for the owner and mode check, or a
 * private folder holding a scripted codesign for the verifier. SearchPath puts the old value back
 * when a test ends, so the tests do not affect each other.
 */
#include "local/helpers/code_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "local/process/private_temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
  // The stream is a temporary, so the text is flushed and the file closed before chmod, which sets
  // the exact mode whatever the umask.
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Keeps the search path of one test and puts the old one back afterwards.
class SearchPath {
 public:
  explicit SearchPath(const std::string& value) {
    // Copied at once, since setenv may invalidate the pointer from getenv; an empty optional means
    // PATH was unset, and the destructor unsets it again.
    if (const char* old = std::getenv("PATH")) _old = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~SearchPath() {
    if (_old) {
      ::setenv("PATH", _old->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> _old;
};

TEST(CodeSignature, LinuxCheckTrustsOnlyRootOwnedProgramsNobodyElseMayWrite) {
  SearchPath path("/usr/bin:/bin");
  PrivateTempDir folder("vantle-signature-test-");
  const fs::path program = folder.path() / "program";
  writeFile(program, "#!/bin/sh\n", 0755);
  const bool root = ::geteuid() == 0;

  // A program we made ourselves is only root's when we are root.
  EXPECT_EQ(codesignTrusted(program.string()), root);
  fs::create_symlink(program, folder.path() / "link");
  EXPECT_EQ(codesignTrusted((folder.path() / "link").string()), root);

  EXPECT_TRUE(codesignTrusted("/bin/sh"));  // a link into the system's own programs
  EXPECT_FALSE(codesignTrusted((folder.path() / "missing").string()));
  EXPECT_FALSE(codesignTrusted("/usr/bin"));  // root's, but a folder
  fs::create_symlink(folder.path() / "missing", folder.path() / "dangling");
  EXPECT_FALSE(codesignTrusted((folder.path() / "dangling").string()));

  // Run as root the owner matches, so each refusal comes from the mode alone: 0644 has no execute
  // bit, 0775 lets the group write, 0757 others, 0777 both.
  for (mode_t mode : {0644, 0775, 0757, 0777}) {
    ASSERT_EQ(::chmod(program.c_str(), mode), 0);
    EXPECT_FALSE(codesignTrusted(program.string())) << std::oct << mode;
  }
  // Giving a file away needs root. The mode goes back to 0755 first, so the owner is the only
  // reason left to refuse.
  if (root) {
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(codesignTrusted(program.string()));
  }
}

TEST(CodeSignature, AVerifierOnTheSearchPathDecides) {
  PrivateTempDir folder("vantle-signature-test-");
  // The script exits with 2 unless it gets --verify and --strict in that order, so the accepted
  // path below also proves the arguments.
  writeFile(folder.path() / "codesign",
            "#!/bin/sh\n"
            "[ \"$1\" = --verify ] && [ \"$2\" = --strict ] || exit 2\n"
            "case \"$3\" in *signed-good) exit 0 ;; esac\n"
            "exit 1\n",
            0755);
  SearchPath path(folder.path().string());

  // No such file is needed: once a verifier is found, its exit status settles the answer.
  EXPECT_TRUE(codesignTrusted("/nowhere/signed-good"));
  // The verifier's word counts even against a program the Linux check would trust.
  EXPECT_FALSE(codesignTrusted("/bin/sh"));
  EXPECT_FALSE(codesignTrusted((folder.path() / "missing").string()));
}

TEST(CodeSignature, AVerifierThatCannotStartTrustsNothing) {
  PrivateTempDir folder("vantle-signature-test-");
  // The execute bit lets the lookup find this script, but its interpreter does not exist, so
  // starting it fails. Falling back to the owner check would accept /bin/sh, which is why that
  // path is used here.
  writeFile(folder.path() / "codesign", "#!/nowhere/interpreter\n", 0755);
  SearchPath path(folder.path().string());
  EXPECT_FALSE(codesignTrusted("/bin/sh"));
}

}  // namespace
}  // namespace vantle
