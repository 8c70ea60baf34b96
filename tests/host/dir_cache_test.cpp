// The directory cache behind path resolution, on real directories mapped as
// a drive: names found in any A-Z case, the run's own creates, renames and
// removals kept without reading the directory again, changes by other
// processes and by programs the run starts, and a directory that cannot be
// read whole.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/support/fault_injection.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/test_support.h"

namespace {

class DirCache : public ::testing::Test {
 protected:
  void SetUp() override {
    map_drive_x(dir.path().c_str());
  }
  void TearDown() override { unsetenv("VEMO_DRIVE_X"); }

  // The name as the host spells it on disk, or as given when it is absent.
  std::string on_disk(const std::string& vemo) {
    std::string host;
    EXPECT_EQ(host_path_of(vemo, host), HOST_OK) << vemo;
    return host.substr(dir.path().size() + 1);
  }
  void create(const std::string& vemo) {
    HostFile file = HOST_NO_FILE;
    uint32_t action = 0;
    ASSERT_EQ(host_open(vemo, HOST_FAIL_IF_EXISTS | HOST_CREATE_IF_NEW, HOST_ACCESS_WRITE | HOST_DENY_NONE, 0,
                        &file, &action),
              HOST_OK)
        << vemo;
    EXPECT_EQ(host_close(file), HOST_OK);
  }
  // Changes the directory from a process of its own.
  static void in_another_process(const std::string& shell_command) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", shell_command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell_command;
  }

  TempDir dir;
};

// Among names that differ only in A-Z case the one spelled as asked wins,
// else the smallest byte-wise, and it follows the run's removals and renames.
TEST_F(DirCache, CaseVariantsFollowTheRunsOwnChanges) {
  for (const char* name : {"abc", "ABC", "Abc"}) write_file(dir / name, name);
  make_dirs(dir / "Sub");
  const struct {
    const char* step;
    const char* from;
    const char* to;
    const char* asked;
    const char* found;
  } steps[] = {
      {"as they are", nullptr, nullptr, "X:\\aBc", "ABC"},
      {"", nullptr, nullptr, "X:\\abc", "abc"},
      {"ABC removed", "X:\\ABC", nullptr, "X:\\aBc", "Abc"},
      {"Abc renamed away", "X:\\Abc", "X:\\other", "X:\\aBC", "abc"},
      {"", nullptr, nullptr, "X:\\OTHER", "other"},
      {"abc moved into Sub", "X:\\abc", "X:\\sub\\ABc", "X:\\aBC", "aBC"},
      {"", nullptr, nullptr, "X:\\SUB\\abc", "Sub/ABc"},
      {"a new file", nullptr, "X:\\NewOne", "X:\\newone", "NewOne"},
      {"a new directory", nullptr, "X:\\NewDir\\", "X:\\newdir\\x", "NewDir/x"},
  };
  for (const auto& s : steps) {
    if (s.from && s.to)
      ASSERT_EQ(host_move(s.from, s.to), HOST_OK) << s.step;
    else if (s.from)
      ASSERT_EQ(host_delete(s.from), HOST_OK) << s.step;
    else if (s.to && std::string(s.to).back() == '\\')
      ASSERT_EQ(host_make_dir(std::string(s.to, std::string(s.to).size() - 1)), HOST_OK) << s.step;
    else if (s.to)
      create(s.to);
    EXPECT_EQ(on_disk(s.asked), s.found) << s.step << ": " << s.asked;
  }
}

// A directory of new files is read once: each new name, looked up first in
// another case (absent) and then created, is known from the cache; a name
// created with a no-replace move is kept too.
TEST_F(DirCache, NewFilesCostOneDirectoryRead) {
  write_file(dir / "Seed.txt", "x");
  FaultInjection faults;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "File" + std::to_string(i) + ".Txt";
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    HostFileInfo info;
    EXPECT_EQ(host_query_path_info("X:\\" + lower, info), HOST_FILE_NOT_FOUND) << name;
    create("X:\\tmp" + std::to_string(i));
    ASSERT_EQ(host_move_new("X:\\tmp" + std::to_string(i), "X:\\" + name), HOST_OK);
    EXPECT_EQ(on_disk("X:\\" + lower), name);
  }
  EXPECT_EQ(on_disk("X:\\SEED.TXT"), "Seed.txt");
  EXPECT_EQ(on_disk("X:\\TMP7"), "TMP7");
  EXPECT_EQ(faults.calls("opendir"), 1);
}

// Other processes: names they make, remove or rename are seen at the next
// look-up, also in the same tick of the file system's clock as the run's
// last look.
TEST_F(DirCache, ChangesByOtherProcessesAreSeen) {
  write_file(dir / "Old.txt", "x");
  write_file(dir / "Moved.txt", "x");
  EXPECT_EQ(on_disk("X:\\NEW.TXT"), "NEW.TXT");
  const struct {
    const char* command;
    const char* asked;
    const char* found;
  } cases[] = {
      {"touch New.txt", "X:\\NEW.TXT", "New.txt"},
      {"rm Old.txt && touch old.TXT", "X:\\OLD.txt", "old.TXT"},
      {"mv Moved.txt moved.txt", "X:\\MOVED.TXT", "moved.txt"},
      {"rm New.txt", "X:\\NEW.TXT", "NEW.TXT"},
  };
  for (const auto& c : cases) {
    in_another_process("cd '" + dir.path() + "' && " + c.command);
    EXPECT_EQ(on_disk(c.asked), c.found) << c.command;
  }
}

// What a program the run starts changes is seen as well.
TEST_F(DirCache, ChangesByProgramsTheRunStartsAreSeen) {
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  host_init(0, nullptr);  // X:\ is the current directory
  create("X:\\Before");
  EXPECT_EQ(on_disk("X:\\LATER"), "LATER");
  int status = -1;
  EXPECT_EQ(host_run_command("touch Later", &status), HOST_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(on_disk("X:\\LATER"), "Later");
  EXPECT_EQ(chdir("/"), 0);
}

// Another process changes the directory at the moment the run's own change
// to it has just been made (so that the directory's new change time is
// both's), or its names have just been read: the hook on the system call
// holds the run there while the other process works.  Each answer after it
// is right, and stays right through the run's later changes.
struct OtherProcessAt {
  static inline std::string command;
  static inline bool armed = false;
  static void run() {
    if (!armed) return;
    armed = false;
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ADD_FAILURE() << command;
  }
  static int open(const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    run();
    return fd;
  }
  static int rename_new(const char* from, const char* to) {
    const int rc = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    run();
    return rc;
  }
  static int closedir(DIR* stream) {
    const int rc = ::closedir(stream);
    run();
    return rc;
  }
};

TEST_F(DirCache, AChangeByAnotherProcessRightAfterTheRunsOwnIsSeen) {
  const struct {
    const char* moment;
    HostSyscallPtr hook;
    const char* command;
    const char* asked;
    const char* found;
  } cases[] = {
      {"open", reinterpret_cast<HostSyscallPtr>(&OtherProcessAt::open), "touch victim.txt", "VICTIM.TXT",
       "victim.txt"},
      {"open", reinterpret_cast<HostSyscallPtr>(&OtherProcessAt::open), "rm Gone.txt", "GONE.TXT", "GONE.TXT"},
      {"renameat2", reinterpret_cast<HostSyscallPtr>(&OtherProcessAt::rename_new), "mv Gone.txt victim.TXT",
       "VICTIM.TXT", "victim.TXT"},
      {"closedir", reinterpret_cast<HostSyscallPtr>(&OtherProcessAt::closedir), "touch victim.txt", "VICTIM.TXT",
       "victim.txt"},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string sub = std::string("C").append(std::to_string(++number));
    make_dirs(dir / sub);
    write_file(dir / (sub + "/Gone.txt"), "x");
    const std::string vemo_dir = std::string("X:\\").append(sub).append("\\");
    OtherProcessAt::command = "cd '" + (dir / sub) + "' && " + c.command;
    OtherProcessAt::armed = true;
    ASSERT_EQ(host_syscall_set(c.moment, c.hook), HOST_OK);
    EXPECT_EQ(on_disk(vemo_dir + "FIRST"), sub + "/FIRST") << c.moment;
    create(vemo_dir + "Mine");
    EXPECT_EQ(host_move_new(vemo_dir + "Mine", vemo_dir + "Mine2"), HOST_OK) << c.moment;
    ASSERT_EQ(host_syscall_set(c.moment, nullptr), HOST_OK);
    EXPECT_FALSE(OtherProcessAt::armed) << c.moment;
    EXPECT_EQ(on_disk(vemo_dir + c.asked), sub + "/" + c.found) << c.moment << ": " << c.command;
    create(vemo_dir + "Later");
    EXPECT_EQ(on_disk(vemo_dir + c.asked), sub + "/" + c.found) << c.moment << ": " << c.command;
  }
}

// More directories than the cache keeps at once: the least recently used
// go, and every answer stays right, also for names the run adds meanwhile.
TEST_F(DirCache, ManyDirectoriesStayRightPastTheCachesBound) {
  constexpr int DIRECTORIES = 4500;
  const auto numbered = [](const char* text, int i) { return std::string(text).append(std::to_string(i)); };
  for (int i = 0; i < DIRECTORIES; ++i) {
    make_dirs(dir / numbered("D", i));
    write_file(dir / numbered("D", i).append("/File"), "x");
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < DIRECTORIES; ++i) {
      ASSERT_EQ(on_disk(numbered("X:\\d", i).append("\\FILE")), numbered("D", i).append("/File")) << round;
      if (i % 7 == round) create(numbered("X:\\d", i).append("\\").append(numbered("New", round)));
    }
  }
  for (int i = 0; i < DIRECTORIES; ++i) {
    for (int round = 0; round < 2; ++round) {
      const std::string asked = numbered("NEW", round);
      const std::string made = i % 7 == round ? numbered("New", round) : asked;
      EXPECT_EQ(on_disk(numbered("X:\\d", i).append("\\").append(asked)), numbered("D", i).append("/").append(made));
    }
  }
}

// A read of the directory that fails part way keeps nothing: a name it did
// not reach is found once the directory reads again.
TEST_F(DirCache, AFailedDirectoryReadKeepsNothing) {
  for (int i = 0; i < 20; ++i) write_file(dir / ("Name" + std::to_string(i)), "x");
  {
    FaultInjection faults;
    faults.fail("readdir", 4, EIO, true);
    for (int i = 0; i < 20; ++i) on_disk("X:\\NAME" + std::to_string(i));
    EXPECT_TRUE(faults.fired());
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(on_disk("X:\\NAME" + std::to_string(i)), "Name" + std::to_string(i));
  // A single failure: the look-up reads the directory again at once.
  host_init(0, nullptr);
  FaultInjection faults;
  faults.fail("readdir", 2, EIO);
  EXPECT_EQ(on_disk("X:\\NAME19"), "Name19");
}

}  // namespace
