/*
 * Checks how the Linux filesystem view finds mounted volumes by name, expands the home folder and
 * answers whether a path exists. The mount table is a text file in a temporary tree, and home and
 * user are fixed options, so the results do not depend on the mounts or the account of the machine
 * running the tests. Most tests walk a table of inputs and expected answers, with an empty string
 * standing for "no such volume".
 */
#include "core/contenturl/CoreLinuxFilesystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/contenturl/MountTable.h"
#include "TempTree.h"

namespace zel::url {
namespace {

using testing::TempTree;

class CoreLinuxFilesystemTest : public ::testing::Test {
protected:
    // The mounts file is only named here. A test that wants volumes writes it into the tree first;
    // a test that does not gets a view without any.
    CoreLinuxFilesystem MakeView(const std::string& home = "/home/alice") const {
        LinuxFilesystemOptions options;
        options.mountsFile = tree_.Path("mounts");
        options.home = home;
        options.user = "alice";
        return CoreLinuxFilesystem(options);
    }

    TempTree tree_;
};

TEST_F(CoreLinuxFilesystemTest, FindsRemovableVolumesByName) {
    // In a mount table, blanks inside a path are written as octal escapes: \040 is a space and
    // \011 a tab, so the first stick must be found as "USB STICK". The line without fields must
    // not stop the lines after it from being read, and the last entry has no newline at its end.
    tree_.Write("mounts",
                "/dev/sda1 / ext4 rw,relatime 0 0\n"
                "/dev/sdb1 /media/alice/USB\\040STICK vfat rw,nosuid 0 0\n"
                "/dev/sdc1 /run/media/alice/CARD exfat rw 0 0\n"
                "/dev/sdd1 /media/DISK ext4 rw 0 0\n"
                "/dev/sde1 /run/media/SHARED ext4 rw 0 0\n"
                "/dev/sdf1 /mnt/BACKUP ext4 rw 0 0\n"
                "srv:/export /home/alice/NET nfs rw 0 0\n"
                "/dev/sdg1 /media/bob/OTHER vfat rw 0 0\n"
                "garbage-line-without-fields\n"
                "/dev/sdh1 /media/alice/TAB\\011NAME vfat rw 0 0");
    CoreLinuxFilesystem view = MakeView();
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"USB STICK", "/media/alice/USB STICK"},
        {"CARD", "/run/media/alice/CARD"},
        {"DISK", "/media/DISK"},
        {"SHARED", "/run/media/SHARED"},
        {"TAB\tNAME", "/media/alice/TAB\tNAME"},
        {"usb stick", ""},
        {"BACKUP", ""},  // not a removable-media folder
        {"NET", ""},
        {"OTHER", ""},  // another user's media
        {"alice", ""},
        {"", ""},
        {"..", ""},
        {"alice/USB STICK", ""},
    };
    // Names must match exactly, case included, and name the mount folder itself: "alice" is only
    // the parent of volumes, and a name with a slash is refused although joining it to /media
    // would give a mounted path.
    for (const auto& c : cases) {
        EXPECT_EQ(view.VolumePathForName(c.name), c.expected) << c.name;
    }
}

TEST_F(CoreLinuxFilesystemTest, WithoutAMountsFileNoVolumeIsMounted) {
    CoreLinuxFilesystem view = MakeView();
    EXPECT_EQ(view.VolumePathForName("DISK"), "");
    EXPECT_TRUE(ReadMountPoints(tree_.Path("missing")).empty());
}

TEST_F(CoreLinuxFilesystemTest, ExpandsOnlyTheOwnHome) {
    CoreLinuxFilesystem view = MakeView();
    CoreLinuxFilesystem homeless = MakeView("");
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"~", "/home/alice"},
        {"~/Music/a.mp3", "/home/alice/Music/a.mp3"},
        {"~bob/x", "~bob/x"},
        {"/a/~/b", "/a/~/b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view.ExpandUserHome(c.path), c.expected) << c.path;
        // With an empty home there is nothing to put in place of "~", so each path must come back
        // unchanged.
        EXPECT_EQ(homeless.ExpandUserHome(c.path), c.path) << c.path;
    }
}

TEST_F(CoreLinuxFilesystemTest, ExistsAnswersNotFoundFormsWithFalse) {
    const std::string file = tree_.Write("dir/file.txt");
    // Following this link never ends, so the system reports an error rather than a plain "not
    // found"; Exists must still answer false.
    std::filesystem::create_symlink(tree_.Path("loop"), tree_.Path("loop"));
    CoreLinuxFilesystem view = MakeView();
    const struct {
        std::string path;
        bool exists;
    } cases[] = {
        {file, true},
        {tree_.Path("dir"), true},
        {tree_.Path("dir/"), true},
        {tree_.Path("dir/missing.txt"), false},
        {tree_.Path("missing/file.txt"), false},
        {file + "/below", false},                       // a file where a folder should be
        {tree_.Path(std::string(300, 'n')), false},     // name too long
        {tree_.Path("loop"), false},                    // link to itself
        {file + std::string(1, '\0') + ".jpg", false},  // the system would see only file
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view.Exists(c.path), c.exists) << c.path;
    }
}

TEST_F(CoreLinuxFilesystemTest, ExistsRaisesOtherFailures) {
    // Root can read a folder without permissions, so the failure this test waits for would not
    // occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    const std::string locked = tree_.MakeFolder("locked");
    tree_.Write("locked/inner.txt");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    CoreLinuxFilesystem view = MakeView();
    // A try block instead of EXPECT_THROW, because both the message and the error code are
    // examined.
    try {
        view.Exists(locked + "/inner.txt");
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("exists"), std::string::npos);
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
    // Without its permissions back, the folder's contents could not be deleted afterwards.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace zel::url
