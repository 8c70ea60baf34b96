// Backup of the replaced files through the helper tools, and entering the
// install directory.  Each case runs in a forked child with drive D: mapped
// to a temporary directory; small scripts stand in for the tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "host/host.h"
#include "service/service_state.h"
#include "tests/support/child.h"
#include "tests/support/test_support.h"

namespace {

// Runs body as FIX.EXE with D: mapped to drive_root, the current directory
// cwd and stdin_data as its standard input; a body that returns ends with 0.
ProcessResult run_in_child(const std::string& drive_root, const std::string& cwd,
                           const std::string& stdin_data, const std::function<void()>& body) {
  // The environment variable VEMO_DRIVE_D maps drive D: to drive_root inside the child, and the
  // tool scripts read the same variable to turn D: paths back into host paths and to find
  // tools.log; host_argv0 gives the child the program name FIX.EXE.
  ChildOptions options;
  options.stdin_data = stdin_data;
  options.cwd = cwd;
  options.env["VEMO_DRIVE_D"] = drive_root;
  options.host_argv0 = "FIX.EXE";
  return run_in_child(body, options);
}

// The shebang line and mode 0755 let the code under test run the file as a program; without the
// execute bit the tool call would fail instead of running the script.
void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// Turns a D: path argument into its host path.
const char HOST_PATH_FUNCTION[] =
    "host() { printf '%s' \"$1\" | sed -e \"s|^[Dd]:|$VEMO_DRIVE_D|\" -e 's|\\\\|/|g'; }\n"
    "log() { for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$VEMO_DRIVE_D/tools.log\";"
    " echo >> \"$VEMO_DRIVE_D/tools.log\"; }\n";

// vek -Q -p -P -@ LIST ARCHIVE keeps a copy of the list and writes an
// archive without members (none of the listed files exists); vek2exe -q
// ARCHIVE OUTPUT puts a header in the host's form in front of it.
void place_tools(const std::string& dir, bool with_converter = true) {
  // The vek script logs all its arguments, copies the list named by its fifth argument (the one
  // after -@) to list.copy at the drive root, and writes a short fixed byte string as the archive
  // named by its sixth argument.
  write_script(dir + "/vek.exe", std::string(HOST_PATH_FUNCTION) +
                                     "log vek \"$@\"\n"
                                     "cp \"$(host \"$5\")\" \"$VEMO_DRIVE_D/list.copy\"\n"
                                     "printf 'TeW3.20\\000\\016\\000' > \"$(host \"$6\")\"\n");
  // Passing false leaves vek2exe.exe absent, so the conversion step fails; the second test relies
  // on this. When present, it writes fixed header bytes, 1018 zero bytes and then a copy of the
  // archive named by its second argument, so that archive must already exist.
  if (with_converter)
    write_script(dir + "/vek2exe.exe", std::string(HOST_PATH_FUNCTION) +
                                           "log vek2exe \"$@\"\n"
                                           "{ printf 'MZ\\000\\002\\002\\000'; head -c 1018 /dev/zero;"
                                           " cat \"$(host \"$2\")\"; } > \"$(host \"$3\")\"\n");
  // unvek.exe is a plain file, not a script; the tests only check whether make_backup deletes it
  // or leaves it in place.
  write_file(dir + "/unvek.exe", "extractor");
}

// log() creates tools.log on its first call, so an empty result means no tool ran at all.
std::string tools_log(const TempDir& drive) {
  return file_exists(drive / "tools.log") ? read_file(drive / "tools.log") : "";
}

// The state the installer hands over: three entries, install path D:\PROD.
void set_up_state(const std::string& work, const std::string& backup) {
  // entry_index 3 pairs with the three paths filled in by three_entries; the list copy in the
  // first test shows exactly those three lines.
  service_state.install_path = "D:\\PROD";
  service_state.work_directory = work;
  service_state.backup_path = backup;
  service_state.entry_index = 3;
  service_state.install_drive = "D:";
}

ServiceFileList three_entries() {
  // The list has SERVICE_LIST_CAPACITY slots, of which only the first three get a path.
  ServiceFileList list(SERVICE_LIST_CAPACITY);
  list[0].path = "a.exe";
  list[1].path = "bin\\b.dll";
  list[2].path = "c.txt";
  return list;
}

// exe is the self-extracting backup; it appears in the restore command followed by the -Qdr flags.
std::string restore_instructions(const std::string& exe) {
  return "***PLEASE RECORD THESE INSTRUCTION IN CASE YOU WISH TO RESTORE THESE FILES***\n\n"
         "After the fix pack has been applied, you can restore the backed up files\n"
         "by issuing the following commands:\nD:\nCD \\\n" +
         exe +
         " -Qdr\n\nto restore the backup.\n\n"
         "Where D: is the drive on which the product is installed.\n"
         "The -r flag allows the backup utility to replace existing files.\n"
         "The -d flag uses stored directory path relative to the root directory\n"
         "to determine where to restore the files.\n"
         "***IT IS IMPORTANT TO RUN THE BACKUP EXEC FROM\n"
         "***FROM THE ROOT DIRECTORY OF THE INSTALL DRIVE\n";
}

const char BACKUP_NOTICE[] =
    "A backup archive, D:\\WORK\\svcbak.Z, is being created that will contain the files being "
    "replaced.\n\nPress 'Enter' to continue";

const char APPLY_PROMPT[] =
    "\nPlease make sure that no executable or service associated with\n"
    "this product is still running, otherwise some files might not be updated.\n\n"
    "Press 'Enter' to apply the fix pack\n";

}  // namespace

// With both tools present, the backup writes the list, runs vek and then vek2exe, and prints the
// restore instructions.
TEST(ServiceBackup, ListToolCommandsAndRestoreInstructions) {
  TempDir drive;
  make_dirs(drive / "WORK");
  make_dirs(drive / "PROD");
  place_tools(drive / "WORK");

  ProcessResult r = run_in_child(drive.path(), drive / "WORK", "", [] {
    set_up_state("D:\\WORK", "D:\\WORK\\svcbak");
    service_state.backup_query = true;  // the user was asked: no notice
    ServiceFileList list = three_entries();
    make_backup(service_state, list);
  });

  EXPECT_EQ(r.exit_code, 0);
  // Each entry becomes install_path, a backslash and the entry's path, ended by CR LF, so
  // bin\b.dll keeps its subdirectory.
  EXPECT_EQ(read_file(drive / "list.copy"),
            "D:\\PROD\\a.exe\r\nD:\\PROD\\bin\\b.dll\r\nD:\\PROD\\c.txt\r\n");
  EXPECT_EQ(tools_log(drive),
            "[vek][-Q][-p][-P][-@][D:\\WORK\\svcbak.lst][D:\\WORK\\svcbak.vek]\n"
            "[vek2exe][-q][D:\\WORK\\svcbak.vek][D:\\WORK\\svcbak.exe]\n");
  EXPECT_EQ(r.out, restore_instructions("D:\\WORK\\svcbak.exe"));
  EXPECT_TRUE(file_exists(drive / "WORK/svcbak.exe"));
  // Once svcbak.exe exists, the intermediate archive, the list file and the extractor are all
  // removed.
  EXPECT_FALSE(file_exists(drive / "WORK/svcbak.vek"));
  EXPECT_FALSE(file_exists(drive / "WORK/svcbak.lst"));
  EXPECT_FALSE(file_exists(drive / "WORK/unvek.exe"));
}

// When vek2exe cannot run, the output falls back to instructions for unvek with the .vek archive,
// and both of those files are kept.
TEST(ServiceBackup, WithoutTheSelfExtractorTheArchiveAndExtractorStay) {
  TempDir drive;
  make_dirs(drive / "WORK");
  place_tools(drive / "WORK", false);

  ProcessResult r = run_in_child(drive.path(), drive / "WORK", "", [] {
    set_up_state("D:\\WORK", "D:\\WORK\\svcbak");
    service_state.backup_query = true;
    ServiceFileList list = three_entries();
    make_backup(service_state, list);
  });

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "\nAfter the fix pack has been applied, you can remove the changes by\n"
            "issuing the following commands:\nD:\nCD \\\nD:\\WORK\\unvek -cdr D:\\WORK\\svcbak.vek\n"
            "\nKeep D:\\WORK\\svcbak.vek and D:\\WORK\\unvek.exe until then.\n");
  // The failed conversion shows up only on standard error; the exit code stays 0.
  EXPECT_NE(r.err.find("command not found"), std::string::npos);
  EXPECT_TRUE(file_exists(drive / "WORK/svcbak.vek"));
  EXPECT_TRUE(file_exists(drive / "WORK/unvek.exe"));
  EXPECT_FALSE(file_exists(drive / "WORK/svcbak.lst"));
}

// Blanks and < > in the work and backup paths must not split arguments or redirect output; each
// tool argument appears whole between one pair of brackets in the log.
TEST(ServiceBackup, PathsWithBlanksAndRedirectionSignsStayWholeArguments) {
  TempDir drive;
  make_dirs(drive / "MY WORK>X");
  make_dirs(drive / "BAK <1>");
  place_tools(drive / "MY WORK>X");

  ProcessResult r = run_in_child(drive.path(), drive / "MY WORK>X", "", [] {
    set_up_state("D:\\MY WORK>X", "D:\\BAK <1>\\fix 1");
    service_state.backup_query = true;
    ServiceFileList list = three_entries();
    make_backup(service_state, list);
  });

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(tools_log(drive),
            "[vek][-Q][-p][-P][-@][D:\\BAK <1>\\fix 1.lst][D:\\BAK <1>\\fix 1.vek]\n"
            "[vek2exe][-q][D:\\BAK <1>\\fix 1.vek][D:\\BAK <1>\\fix 1.exe]\n");
  EXPECT_TRUE(file_exists(drive / "BAK <1>/fix 1.exe"));
  // A file named X in either place would mean that ">X" in the work path had been taken as an
  // output redirection.
  EXPECT_FALSE(file_exists(drive / "X"));
  EXPECT_FALSE(file_exists(drive / "MY WORK>X/X"));
}

// With backup_query false the notice is printed first, and both an Enter and an empty standard
// input (end of input) let the backup go on.
TEST(ServiceBackup, BackupByDefaultShowsTheNoticeAndWaitsForEnterOrEndOfInput) {
  for (const char* input : {"\n", ""}) {
    SCOPED_TRACE(testing::Message() << "input size " << std::string(input).size());
    TempDir drive;
    make_dirs(drive / "WORK");
    place_tools(drive / "WORK");

    ProcessResult r = run_in_child(drive.path(), drive / "WORK", input, [] {
      set_up_state("D:\\WORK", "D:\\WORK\\svcbak");
      service_state.backup_query = false;
      ServiceFileList list = three_entries();
      make_backup(service_state, list);
    });

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, BACKUP_NOTICE + restore_instructions("D:\\WORK\\svcbak.exe"));
  }
}

// A backup that cannot be made stops the installation before anything is
// changed, whatever keeps the list file from being made.
TEST(ServiceBackup, ListFileThatCannotBeCreatedStopsTheInstallation) {
  // D:\MISSING does not exist, so the list file cannot be created.
  TempDir drive;
  make_dirs(drive / "WORK");
  place_tools(drive / "WORK");

  ProcessResult r = run_in_child(drive.path(), drive / "WORK", "", [] {
    set_up_state("D:\\WORK", "D:\\MISSING\\svcbak");
    service_state.backup_query = true;
    ServiceFileList list = three_entries();
    make_backup(service_state, list);
    host_printf("|went on");
  });

  // make_backup does not return here: the child exits with 251 and never prints "|went on".
  EXPECT_EQ(r.exit_code, 251);
  // rfind with position 0 checks that the output starts with this message.
  EXPECT_EQ(r.out.rfind("Unable to create a backup list file (D:\\MISSING\\svcbak.lst)\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("The fix pack has not been applied; no installed file has been changed.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("|went on"), std::string::npos);
  // No tool ran, yet the extractor placed beforehand is gone, so this stop also deletes unvek.exe.
  EXPECT_EQ(tools_log(drive), "");
  EXPECT_FALSE(file_exists(drive / "WORK/unvek.exe"));
}

TEST(ServiceBackup, EnterInstallPathMakesTheDirectoryCurrent) {
  struct Case {
    const char* install_path;
    const char* current;  // afterwards
  };
  // A bare drive "D:" is rewritten to "D:\" in install_path, and the drive's root becomes current.
  for (Case c : {Case{"D:\\PROD", "D:\\PROD"}, Case{"D:", "D:\\"}}) {
    SCOPED_TRACE(c.install_path);
    TempDir drive;
    make_dirs(drive / "WORK");
    make_dirs(drive / "PROD");

    // The "\n" on standard input answers the Enter at the end of APPLY_PROMPT.
    ProcessResult r = run_in_child(drive.path(), drive / "WORK", "\n", [&] {
      service_state.install_path = c.install_path;
      ServiceFileList list;
      enter_install_path(service_state, list);
      std::string current;
      (void)host_current_full_dir(current);  // a failure leaves it empty, which the output shows
      host_printf("|%s|%s", service_state.install_path.c_str(), current.c_str());
    });

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(APPLY_PROMPT) + "|" + c.install_path +
                         (std::string(c.install_path) == "D:" ? "\\" : "") + "|" + c.current);
  }
}

// Both a path naming a plain file and a path that does not exist are refused.
TEST(ServiceBackup, InstallPathThatIsNoDirectoryStopsTheInstallation) {
  for (const char* install_path : {"D:\\PROD.TXT", "D:\\MISSING"}) {
    SCOPED_TRACE(install_path);
    TempDir drive;
    make_dirs(drive / "WORK");
    write_file(drive / "PROD.TXT", "a file");
    write_file(drive / "WORK/vek.exe", "tool");

    ProcessResult r = run_in_child(drive.path(), drive / "WORK", "\n", [&] {
      service_state.install_path = install_path;
      ServiceFileList list = three_entries();
      enter_install_path(service_state, list);
      host_printf("not reached");
    });

    // The child ends with a nonzero code before "not reached" is printed.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "The install path, " + std::string(install_path) +
                         ", is not a valid directory.\n"
                         "\nPlease fix any errors and resubmit.\nAbnormal termination.\n\n");
    // On this stop the vek.exe in the work directory is deleted, while the file at the install
    // path keeps its contents.
    EXPECT_FALSE(file_exists(drive / "WORK/vek.exe"));
    EXPECT_EQ(read_file(drive / "PROD.TXT"), "a file");
  }
}
