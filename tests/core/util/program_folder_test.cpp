#include "core/util/program_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace talvo::core {
namespace {

TEST(ProgramFolder, HomeThenEnvironmentThenTheExecutablesFolder) {
  ::unsetenv("TALVO_HOME");
  // The test program itself lives in the bin folder.
  EXPECT_EQ(ResolveProgramFolder(""),
            std::filesystem::path(TALVO_BIN_DIR).lexically_normal().string());

  ::setenv("TALVO_HOME", "/opt/talvo/", 1);
  EXPECT_EQ(ResolveProgramFolder(""), "/opt/talvo");
  EXPECT_EQ(ResolveProgramFolder("/srv/lab//talvo/"), "/srv/lab/talvo");  // --home wins
  ::unsetenv("TALVO_HOME");

  // A relative folder is made absolute against the current directory.
  EXPECT_EQ(ResolveProgramFolder("data/../home"),
            (std::filesystem::current_path() / "home").string());
}

}  // namespace
}  // namespace talvo::core
