/*
 * Tests how the program folder is chosen. An explicit home comes first, then TALVO_HOME, then the
 * executable's own folder, and each result is normalised and made absolute. For an installed tree,
 * with the executable under PREFIX/bin and the files under PREFIX/share/talvo-tools, the folder
 * becomes a per-user one under XDG_DATA_HOME or ~/.local/share. That folder is filled with links
 * to the shipped files and real subfolders. Each start keeps the user's own files and links and
 * drops links to files no longer shipped. With no user home, the shipped folder is used directly.
 */
#include "core/util/program_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace talvo::core {
namespace {
namespace fs = std::filesystem;

// With TALVO_HOME unset and no argument, the result is the test binary's folder, given here by the
// TALVO_BIN_DIR macro.
TEST(ProgramFolder, HomeThenEnvironmentThenTheExecutablesFolder) {
  ::unsetenv("TALVO_HOME");
  // The test program itself lives in the bin folder.
  EXPECT_EQ(ResolveProgramFolder(""),
            std::filesystem::path(TALVO_BIN_DIR).lexically_normal().string());

  ::setenv("TALVO_HOME", "/opt/talvo/", 1);
  // A trailing slash is dropped, and "//" collapses, as the next line shows.
  EXPECT_EQ(ResolveProgramFolder(""), "/opt/talvo");
  // An explicit folder argument beats TALVO_HOME.
  EXPECT_EQ(ResolveProgramFolder("/srv/lab//talvo/"), "/srv/lab/talvo");  // --home wins
  ::unsetenv("TALVO_HOME");

  // A relative folder is made absolute against the current directory.
  EXPECT_EQ(ResolveProgramFolder("data/../home"),
            (std::filesystem::current_path() / "home").string());
}

// An installed tree: PREFIX/bin/talvo-cli and PREFIX/share/talvo-tools with its files.
class InstalledProgramFolder : public ::testing::Test {
 protected:
  // The executable is an empty placeholder file. The shipped folder holds two ini files and a
  // package subfolder, which stand in for an install.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("talvo_installed_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "usr/bin");
    fs::create_directories(Shipped() / "QN5870_FW100");
    Write(Shipped() / "String.ini", "shipped strings");
    Write(Shipped() / "TabSheet.ini", "shipped tabs");
    Write(Shipped() / "QN5870_FW100/DgISP_FlashCmd.bin", "package");
    Write(root_ / "usr/bin/talvo-cli", "");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Shipped() const { return root_ / "usr/share/talvo-tools"; }
  fs::path UserHome() const { return root_ / "home/lab"; }
  std::string Exe() const { return (root_ / "usr/bin/talvo-cli").string(); }
  // Every override is left empty; only the executable path and the user's home folder are given.
  ProgramFolderInputs Inputs() const { return {"", "", Exe(), "", UserHome().string()}; }

  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_;
};

// The shipped files read back through the user folder with their shipped contents. symlink_status
// looks at the entry itself, so the package subfolder must be a real directory, not a link.
TEST_F(InstalledProgramFolder, TheUsersFolderOffersEveryShippedFile) {
  const std::string folder = ResolveProgramFolder(Inputs());
  const fs::path user = UserHome() / ".local/share/talvo-tools";
  EXPECT_EQ(folder, user.string());
  EXPECT_EQ(Read(user / "String.ini"), "shipped strings");
  EXPECT_EQ(Read(user / "QN5870_FW100/DgISP_FlashCmd.bin"), "package");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(user / "QN5870_FW100")));
}

// Resolving twice must not overwrite the user's own String.ini. The file the user lacks still
// arrives, and the shipped copy is untouched.
TEST_F(InstalledProgramFolder, AUsersOwnFileWinsAndSurvivesTheNextStart) {
  const fs::path user = UserHome() / ".local/share/talvo-tools";
  fs::create_directories(user);
  Write(user / "String.ini", "my strings");
  ResolveProgramFolder(Inputs());
  ResolveProgramFolder(Inputs());
  EXPECT_EQ(Read(user / "String.ini"), "my strings");
  EXPECT_EQ(Read(user / "TabSheet.ini"), "shipped tabs");
  EXPECT_EQ(Read(Shipped() / "String.ini"), "shipped strings");
}

// An absolute XDG_DATA_HOME places the folder at <xdg>/talvo-tools; a relative one falls back to
// the home-based path.
TEST_F(InstalledProgramFolder, XdgDataHomeNamesTheUsersFolder) {
  ProgramFolderInputs in = Inputs();
  in.xdgDataHome = (root_ / "xdg").string();
  EXPECT_EQ(ResolveProgramFolder(in), (root_ / "xdg/talvo-tools").string());
  in.xdgDataHome = "relative/xdg";  // not absolute: ignored
  EXPECT_EQ(ResolveProgramFolder(in), (UserHome() / ".local/share/talvo-tools").string());
}

TEST_F(InstalledProgramFolder, LinksToFilesNoLongerShippedGoAway) {
  const fs::path user = UserHome() / ".local/share/talvo-tools";
  ResolveProgramFolder(Inputs());
  fs::remove(Shipped() / "TabSheet.ini");
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere/missing.ini", user / "Mine.ini");  // the user's own link
  ResolveProgramFolder(Inputs());
  EXPECT_FALSE(fs::exists(fs::symlink_status(user / "TabSheet.ini")));
  EXPECT_TRUE(fs::is_symlink(user / "Mine.ini"));
}

// Explicit settings beat the installed layout, and home beats talvoHome.
TEST_F(InstalledProgramFolder, HomeAndTalvoHomeStillWinAndABuildFolderIsItself) {
  ProgramFolderInputs in = Inputs();
  in.talvoHome = "/srv/talvo";
  EXPECT_EQ(ResolveProgramFolder(in), "/srv/talvo");
  in.home = "/srv/other";
  EXPECT_EQ(ResolveProgramFolder(in), "/srv/other");

  // An executable whose own folder holds the files is a build folder, even under a bin/.
  Write(root_ / "usr/bin/String.ini", "build strings");
  // Once String.ini sits beside the executable, the bin folder itself is the result.
  EXPECT_EQ(ResolveProgramFolder(Inputs()), (root_ / "usr/bin").string());
}

// With userHome cleared there is nowhere for a per-user folder, so the shipped folder is returned.
TEST_F(InstalledProgramFolder, WithoutAHomeTheShippedFolderIsRead) {
  ProgramFolderInputs in = Inputs();
  in.userHome.clear();
  EXPECT_EQ(ResolveProgramFolder(in), Shipped().string());
}

}  // namespace
}  // namespace talvo::core
