// Writing a new password record: its form (the digest, then three letters from the unseeded generator),
// and that no fault (an immutable or read-only folder, a full disk, a file-size limit, a kill at any
// moment) can leave the file without a valid record or leave a stray file beside it, so a failed change
// of password never locks the user out.

#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/io/run_failed.h"
#include "core/password/password_record.h"
#include "system_support.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

const std::string kOldRecord = DigestText("old") + "abc";

std::string Parent(const std::string& path) { return std::filesystem::path(path).parent_path(); }

TEST(NewPasswordRecord, IsTheDigestThenThreeLettersFromTheUnseededGenerator) {
    // An unseeded MT19937 gives 3499211612, 581869302, 3890346734 first; scaled to 0..25 these are 21, 3
    // and 23.
    std::mt19937 generator;
    EXPECT_EQ(NewPasswordRecord("qwerty", generator), DigestText("qwerty") + "vdx");
    std::mt19937 again;
    EXPECT_EQ(NewPasswordRecord("", again), "d41d8cd98f00b204e9800998ecf8427evdx");
    // Drawing goes on: the next record's letters differ.
    EXPECT_NE(NewPasswordRecord("qwerty", generator), DigestText("qwerty") + "vdx");
}

TEST(ReplacePasswordRecord, WritesExactlyTheRecordAndLeavesNothingElse) {
    TempDir dir;
    const std::string md5 = dir.File("md5");
    WriteText(md5, kOldRecord + "\nmore lines\n");
    const ScopedUmask mask(022);
    const std::string record = DigestText("новый") + "xyz";
    ReplacePasswordRecord(record, md5);
    EXPECT_EQ(ReadText(md5), record);
    EXPECT_EQ(Listing(dir.File(".")), std::set<std::string>{"md5"});
    EXPECT_EQ(std::filesystem::status(md5).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    EXPECT_EQ(CheckPassword("новый", md5), PasswordCheck::kMatch);
    EXPECT_EQ(CheckPassword("old", md5), PasswordCheck::kNoMatch);
}

// A password record the user made private stays private: the new file takes the old one's permissions
// whatever the umask, and its owner and group (this test runs as root, which may give them).
TEST(ReplacePasswordRecord, KeepsTheOldFilesPermissionsAndOwner) {
    const ScopedUmask mask(022);
    for (const mode_t mode : {0600, 0640, 0604, 0666}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string md5 = dir.File("md5");
        WriteText(md5, kOldRecord);
        ASSERT_EQ(::chmod(md5.c_str(), mode), 0);
        const bool may_chown = ::geteuid() == 0;
        if (may_chown) {
            ASSERT_EQ(::chown(md5.c_str(), 4321, 4322), 0);
        }
        ReplacePasswordRecord(DigestText("new") + "abc", md5);
        struct stat info{};
        ASSERT_EQ(::stat(md5.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        if (may_chown) {
            EXPECT_EQ(info.st_uid, 4321u);
            EXPECT_EQ(info.st_gid, 4322u);
        }
        EXPECT_EQ(CheckPassword("new", md5), PasswordCheck::kMatch);
    }
}

// Each fault runs in a child; the child reports 0 when the rewrite failed with RunFailed.
struct Fault {
    const char* name;
    std::function<int(const std::string& folder)> attempt;  // 0: refused as it should be
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class RewriteFault : public ::testing::TestWithParam<Fault> {};

int RefusedRewrite(const std::string& md5) {
    try {
        ReplacePasswordRecord(DigestText("new") + "abc", md5);
    } catch (const RunFailed&) {
        return 0;
    }
    return 1;
}

TEST_P(RewriteFault, KeepsTheOldRecordAndLeavesNoOtherFile) {
    TempDir dir;
    const std::string folder = dir.File("data");
    MakeFolder(folder, 0755);
    const ChildEnd end = RunInChild([&] { return GetParam().attempt(folder); });
    if (end.Exited(77)) GTEST_SKIP() << "the machine cannot set this fault up";
    EXPECT_TRUE(end.Exited(0)) << Describe(end);
    ::system(("chattr -i '" + folder + "' 2>/dev/null").c_str());
    EXPECT_EQ(ReadText(folder + "/md5"), kOldRecord);
    std::set<std::string> left = Listing(folder);
    left.erase("filler");
    EXPECT_EQ(left, std::set<std::string>{"md5"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RewriteFault,
    ::testing::Values(Fault{"FolderImmutable",
                            [](const std::string& folder) {
                                WriteText(folder + "/md5", kOldRecord);
                                if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0)
                                    return 77;
                                return RefusedRewrite(folder + "/md5");
                            }},
                      Fault{"FolderReadOnlyForAUser",
                            [](const std::string& folder) {
                                WriteText(folder + "/md5", kOldRecord);
                                SetMode(folder, 0555);
                                if (!DropFileCapabilities()) return 77;
                                return RefusedRewrite(folder + "/md5");
                            }},
                      Fault{"DiskFull",
                            [](const std::string& folder) {
                                // A small file system of our own in a private mount namespace, filled to the
                                // last byte.
                                if (::unshare(CLONE_NEWNS) != 0 ||
                                    ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                    ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
                                    return 77;
                                WriteText(folder + "/md5", kOldRecord);
                                std::ofstream filler(folder + "/filler", std::ios::binary);
                                const std::string block(4096, 'x');
                                while (filler.write(block.data(), block.size())) filler.flush();
                                filler.close();
                                const int result = RefusedRewrite(folder + "/md5");
                                // Show the parent what is left, then give the folder back.
                                const std::string md5 = ReadText(folder + "/md5");
                                const std::set<std::string> left = Listing(folder);
                                ::umount(folder.c_str());
                                WriteText(folder + "/md5", md5);
                                for (const auto& name : left)
                                    if (name != "md5" && name != "filler") WriteText(folder + "/" + name, "");
                                return result;
                            }},
                      Fault{"FileSizeLimit",
                            [](const std::string& folder) {
                                WriteText(folder + "/md5", kOldRecord);
                                LimitFileSize(10);
                                return RefusedRewrite(folder + "/md5");
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure of the record's check or rewrite says why and what it concerns: the record, or its folder with
// the record as the other file; the message names the one that failed where the failure is in a call on it
// by name.
struct RecordFailure {
    const char* name;
    std::function<void(const std::string& md5)> attempt;
    FailureKind kind;
    int error;
    FileRole role;  // the record, or its folder
    bool named;     // the message begins with the name of the file or folder that failed
};

void PrintTo(const RecordFailure& failure, std::ostream* os) { *os << failure.name; }

class RecordFailureTest : public ::testing::TestWithParam<RecordFailure> {};

TEST_P(RecordFailureTest, NamesTheRecordOrItsFolder) {
    const RecordFailure& c = GetParam();
    TempDir dir;
    const std::string folder = dir.File("data");
    const std::string md5 = folder + "/md5";
    try {
        c.attempt(md5);
        FAIL() << "no failure";
    } catch (const RunFailed& e) {
        EXPECT_EQ(e.Kind(), c.kind);
        EXPECT_EQ(e.ErrorNumber(), c.error);
        const std::string failed = c.role == FileRole::kRecord ? md5 : folder;
        EXPECT_EQ(e.File().role, c.role);
        EXPECT_EQ(e.File().text, failed);
        EXPECT_EQ(e.Other().role, c.role == FileRole::kFolder ? FileRole::kRecord : FileRole::kNone);
        EXPECT_EQ(e.Other().text, c.role == FileRole::kFolder ? md5 : "");
        EXPECT_EQ(e.what(), (c.named ? failed + ": " : "") + g_strerror(c.error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RecordFailureTest,
    ::testing::Values(RecordFailure{"CheckOfAMissingRecord",
                                    [](const std::string& md5) {
                                        MakeFolder(Parent(md5));
                                        CheckPassword("old", md5);
                                    },
                                    FailureKind::kSystem, ENOENT, FileRole::kRecord, false},
                      RecordFailure{"CheckOfAFolder",
                                    [](const std::string& md5) {
                                        MakeFolder(Parent(md5));
                                        MakeFolder(md5);
                                        CheckPassword("old", md5);
                                    },
                                    FailureKind::kNotRegular, EISDIR, FileRole::kRecord, false},
                      RecordFailure{"ReplaceInAMissingFolder",
                                    [](const std::string& md5) { ReplacePasswordRecord(kOldRecord, md5); },
                                    FailureKind::kSystem, ENOENT, FileRole::kFolder, true},
                      RecordFailure{"ReplaceOfAFolder",
                                    [](const std::string& md5) {
                                        MakeFolder(Parent(md5));
                                        MakeFolder(md5);
                                        ReplacePasswordRecord(kOldRecord, md5);
                                    },
                                    FailureKind::kSystem, EISDIR, FileRole::kRecord, true},
                      RecordFailure{"ChangeInAMissingFolder",
                                    [](const std::string& md5) {
                                        ChangePasswordRecord(DigestText("old"), kOldRecord, md5);
                                    },
                                    FailureKind::kSystem, ENOENT, FileRole::kFolder, true},
                      RecordFailure{"ChangeOfAMissingRecord",
                                    [](const std::string& md5) {
                                        MakeFolder(Parent(md5));
                                        ChangePasswordRecord(DigestText("old"), kOldRecord, md5);
                                    },
                                    FailureKind::kSystem, ENOENT, FileRole::kRecord, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplacePasswordRecord, AKillAtAnyMomentLeavesOneValidRecordAndNoOtherFile) {
    TempDir dir;
    const std::string md5 = dir.File("md5");
    const std::string first = DigestText("first") + "abc";
    const std::string second = DigestText("second") + "abc";
    WriteText(md5, first);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; ++i) ReplacePasswordRecord(i % 2 ? first : second, md5);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 997 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string record = ReadText(md5);
        EXPECT_TRUE(record == first || record == second) << "round " << round << ": " << record;
        // Only the short step between naming the new file and renaming it may leave one behind.
        std::set<std::string> left = Listing(dir.File("."));
        left.erase("md5");
        for (const auto& name : left) std::filesystem::remove(dir.File(name));
        EXPECT_LE(left.size(), 1u) << "round " << round;
    }
}

// Two changes at once from the same old password, in two processes: the second waits for the first, then
// finds the old password no longer opens the record and changes nothing. Exactly one reports success, and
// its new password is the one that works.
TEST(ChangePasswordRecord, OfTwoChangesAtOnceOnlyTheFirstSucceeds) {
    TempDir dir;
    const std::string path = dir.File("md5");
    std::mt19937 generator(3);
    for (int round = 0; round < 20; ++round) {
        ReplacePasswordRecord(NewPasswordRecord("old", generator), path);
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            const std::string record = NewPasswordRecord("new" + std::to_string(i), generator);
            children[i] = ::fork();
            ASSERT_GE(children[i], 0);
            if (children[i] == 0) {
                try {
                    std::_Exit(ChangePasswordRecord(DigestText("old"), record, path) ? 0 : 1);
                } catch (...) {
                    std::_Exit(2);
                }
            }
        }
        int winners = 0;
        int winner = -1;
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_LT(WEXITSTATUS(status), 2);
            if (WEXITSTATUS(status) == 0) {
                ++winners;
                winner = i;
            }
        }
        ASSERT_EQ(winners, 1) << "round " << round;
        EXPECT_EQ(CheckPassword("new" + std::to_string(winner), path), PasswordCheck::kMatch);
        EXPECT_EQ(CheckPassword("old", path), PasswordCheck::kNoMatch);
    }
}

}  // namespace
}  // namespace tarvelin::testing
