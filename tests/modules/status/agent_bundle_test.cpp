// What `qovctl agent bundle` collects.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>

#include "tests/modules/status/status_fixture.h"
#include "tests/support/spawn.h"
#include "tests/tools/qovctl_fixture.h"

namespace qov::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Not;

class AgentBundle : public StatusTest {
 protected:
  AgentBundle() {
    writeFile(log(), "first line\nlast line\n");
    fs::create_directory(here_);
  }

  fs::path log(const std::string& suffix = "") { return agent.root().logFile().string() + suffix; }

  QovctlRun runWith(Qovctl& qovctl, std::vector<std::string> words) {
    words.insert(words.begin(), {"agent", "--root", agent.root().path(), "--timeout", "60"});
    return qovctl.run(words);
  }
  /// Makes an archive and looks into it.
  QovctlRun bundles(int status, std::vector<std::string> more = {}) {
    Qovctl qovctl;
    more.insert(more.begin(), {"bundle", "--force", "-o", file_});
    QovctlRun ran = runWith(qovctl, more);
    EXPECT_EQ(ran.status, status) << ran.err;
    unpack(file_);
    return ran;
  }
  void unpack(const std::string& archive) {
    fs::remove_all(unpacked_);
    fs::create_directory(unpacked_);
    BeforeProgram nothing;
    pid_t tar =
        spawn("/bin/tar", {"-xzf", archive, "-C", unpacked_, "--strip-components=1"}, nothing);
    hasExited(waitForEndOf(tar), 0);
  }
  std::string in(const std::string& name) const { return readFile(unpacked_ / name); }
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(unpacked_)) {
      if (!entry.is_directory()) {
        all.insert(fs::relative(entry.path(), unpacked_));
      }
    }
    return all;
  }
  /// What is told of the archive on standard error, and in it.
  void misses(const QovctlRun& ran, const std::string& what) const {
    EXPECT_THAT(in("missing.txt"), HasSubstr(what));
    EXPECT_THAT(ran.err, HasSubstr("qovctl: missing: "));
    EXPECT_THAT(ran.err, HasSubstr(what));
    EXPECT_THAT(ran.err, EndsWith(file_.string() + ": written, but something is missing in it\n"));
  }

  const fs::path here_ = agent.root().path() / "here";
  const fs::path file_ = here_ / "agent.tar.gz";
  const fs::path unpacked_ = agent.root().path() / "unpacked";
};

constexpr const char* kSystem[] = {"system/hostname",   "system/loadavg", "system/meminfo",
                                   "system/os-release", "system/uptime",  "system/version"};

TEST_F(AgentBundle, HasWhatSupportAsksFor) {
  configure("[OWN]\nPassword=hunter2\nUrl=http://me:hunter2@host/\n");
  writeFile(agent.root().confDirectory() / "qov_test_agent.xml",
            "<AgentConfig>\n<D>\n<Device DeviceDesc='a'>\n<I Key='Token' Value='hunter2'/>\n"
            "</Device>\n</D>\n</AgentConfig>\n");
  startsWith({"chatter"});
  const QovctlRun ran = bundles(0);
  EXPECT_EQ(ran.out + ran.err, "");
  std::set<std::string> all{"about.txt",
                            "check.txt",
                            "agent/status.txt",
                            "agent/status.json",
                            "agent/pending.txt",
                            "agent/pending.json",
                            "agent/slow.txt",
                            "agent/slow.json",
                            "agent/metrics.txt",
                            "conf/files.txt",
                            "conf/qov_test_agent.cfg",
                            "conf/qov_test_agent.xml",
                            "log/files.txt",
                            "log/qov_test_agent.log",
                            "process/counts.txt",
                            "process/limits",
                            "process/status"};
  all.insert(std::begin(kSystem), std::end(kSystem));
  EXPECT_EQ(names(), all);
  const json status = json::parse(in("agent/status.json"));
  EXPECT_EQ(status["process"], "qov_test_agent");
  EXPECT_THAT(in("agent/metrics.txt"), EndsWith("# EOF\n"));
  EXPECT_THAT(in("process/status"), HasSubstr("Pid:\t" + status["pid"].dump() + "\n"));
  EXPECT_THAT(in("process/limits"), HasSubstr("Max open files"));
  EXPECT_THAT(in("process/counts.txt"), ::testing::MatchesRegex("threads +[0-9]+\ndescriptors "
                                                                " +[0-9]+\nmaps +[0-9]+\n"));
  EXPECT_THAT(in("conf/qov_test_agent.cfg"),
              EndsWith("[OWN]\nPassword=***\nUrl=http://***@host/\n"));
  EXPECT_THAT(in("conf/qov_test_agent.xml"), HasSubstr("\n<I Key='Token' Value='***'/>\n"));
  EXPECT_THAT(in("conf/files.txt"), HasSubstr(" qovstatus.mod\n"));
  EXPECT_THAT(in("log/qov_test_agent.log"), HasSubstr(kStarted));
  EXPECT_THAT(in("about.txt"), HasSubstr("libqovpub " + status["version"].get<std::string>()));
}

TEST_F(AgentBundle, IsForItsOwnerAlone) {
  bundles(7);
  struct stat status {};
  ASSERT_EQ(::stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(AgentBundle, OfADeadAgentHasItsFilesAndSaysWhatIsMissing) {
  writeFile(log(".1"), "older\n");
  const QovctlRun ran = bundles(7);
  misses(ran, "the agent's status, and what it is asked after that: " + socket().string() +
                  ": no connection: No such file or directory");
  misses(ran, "limits and counts of the process: its status alone tells the process id");
  EXPECT_EQ(in("log/qov_test_agent.log"), "first line\nlast line\n");
  EXPECT_EQ(in("log/qov_test_agent.log.1"), "older\n");
  EXPECT_THAT(in("conf/qov_test_agent.cfg"), HasSubstr("PROC_PID=7\n"));
  EXPECT_THAT(names(), Not(::testing::Contains("agent/status.txt")));
}

TEST_F(AgentBundle, OfAnAgentWithoutTheModuleHasItsFiles) {
  agent.root().removeModules();
  startsWith({"chatter"});
  misses(bundles(7), "no connection");
  EXPECT_THAT(in("log/qov_test_agent.log"), HasSubstr(kStarted));
}

TEST_F(AgentBundle, SaysWhichFilesThereAreNot) {
  fs::remove_all(agent.root().confDirectory() / "qov_test_agent.cfg");
  fs::remove(log());
  const QovctlRun ran = bundles(7, {"--process", "qov_test_agent"});
  misses(ran, "qov_test_agent.cfg: No such file or directory");
  misses(ran, log().string() + ": there is none");
  EXPECT_THAT(in("check.txt"), HasSubstr("No such file"));
}

TEST_F(AgentBundle, OfASocketHasWhatTheAgentTells) {
  startsWith();
  const QovctlRun ran =
      Qovctl().run({"agent", "--socket", socket(), "--timeout", "60", "bundle", "-o", file_});
  EXPECT_EQ(ran.status, 7);
  unpack(file_);
  misses(ran, "configuration and logs: --socket does not tell where they are");
  EXPECT_EQ(json::parse(in("agent/status.json"))["process"], "qov_test_agent");
}

TEST_F(AgentBundle, ReplacesAFileOnlyWhenItIsTold) {
  Qovctl qovctl;
  writeFile(file_, "of yesterday");
  const QovctlRun ran = runWith(qovctl, {"bundle", "-o", file_});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "qovctl: " + file_.string() + ": is there already\n");
  EXPECT_EQ(readFile(file_), "of yesterday");
  bundles(7);
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_THAT(runWith(qovctl, {"bundle", "--force", "-o", file_}).err,
              HasSubstr(": is no regular file\n"));
}

TEST_F(AgentBundle, LeavesNothingBehindThatIsNotWhole) {
  std::string hardToCompress;
  std::generate_n(std::back_inserter(hardToCompress), 100000, [] { return std::rand() & 0x7F; });
  writeFile(log(), hardToCompress);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  limit.rlim_cur = 10000;
  agent.prepareChild([limit] { ::setrlimit(RLIMIT_FSIZE, &limit); });
  agent.run(QOVCTL, {"agent", "bundle", "-o", file_});
  hasExited(agent.waitForEnd(), 1);
  EXPECT_THAT(agent.errors(), EndsWith(file_.string() + ": cannot be written: File too large\n"));
  EXPECT_TRUE(fs::is_empty(here_));
}

TEST_F(AgentBundle, SaysThatItCannotBeWritten) {
  Qovctl qovctl;
  const fs::path nowhere = here_ / "nowhere" / "a.tar.gz";
  const QovctlRun ran = runWith(qovctl, {"bundle", "-o", nowhere});
  EXPECT_EQ(ran.status, 1);
  EXPECT_THAT(ran.err,
              EndsWith(nowhere.string() + ": cannot be written: No such file or directory\n"));
  qovctl.writesTo("/dev/full");
  const QovctlRun full = runWith(qovctl, {"bundle", "-o", "-"});
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, EndsWith("qovctl: cannot write: No space left on device\n"));
}

TEST_F(AgentBundle, GoesToStandardOutputThatIsNoTerminal) {
  Qovctl qovctl;
  const QovctlRun ran = runWith(qovctl, {"bundle", "-o", "-"});
  EXPECT_EQ(ran.status, 7);
  EXPECT_THAT(ran.err, EndsWith("standard output: written, but something is missing in it\n"));
  writeFile(file_, ran.out);
  unpack(file_);
  EXPECT_EQ(in("log/qov_test_agent.log"), "first line\nlast line\n");

  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  qovctl.writesTo(::ptsname(terminal));
  const QovctlRun shown = runWith(qovctl, {"bundle", "-o", "-"});
  ::close(terminal);
  EXPECT_EQ(shown.status, 2);
  EXPECT_THAT(shown.err, HasSubstr("standard output is a terminal"));
}

TEST_F(AgentBundle, HasTheEndsOfLogsThatAreLarge) {
  constexpr std::size_t kMib = std::size_t{1} << 20;
  fs::resize_file(log(), 1024 * kMib);
  {
    std::ofstream more(log(), std::ios::app);
    for (std::size_t i = 0; i < kMib / 4; ++i) {
      more << "line " << i << '\n';
    }
  }
  writeFile(log(".1"), "older\n");
  bundles(7, {"--log-mib", "1"});
  const std::string end = in("log/qov_test_agent.log");
  EXPECT_LE(end.size(), kMib);
  EXPECT_GT(end.size(), kMib - 20);
  EXPECT_THAT(end, StartsWith("line "));
  EXPECT_THAT(end, EndsWith("\nline " + std::to_string(kMib / 4 - 1) + "\n"));
  EXPECT_THAT(in("about.txt"),
              HasSubstr("log/qov_test_agent.log: the last " + std::to_string(end.size()) + " of "));
  EXPECT_THAT(in("about.txt"), HasSubstr("log/qov_test_agent.log.1: left out, --log-mib"));
  EXPECT_THAT(in("missing.txt"), Not(HasSubstr(".log")));
  EXPECT_EQ(names().count("log/qov_test_agent.log.1"), 0u);
}

TEST_F(AgentBundle, CutsALogThatIsAByteTooLarge) {
  const std::string text = std::string((std::size_t{1} << 20) - 11, 'x') + "\nlast line\n";
  writeFile(log(), text);
  bundles(7, {"--log-mib", "1"});
  EXPECT_EQ(in("log/qov_test_agent.log"), text);
  writeFile(log(), "x" + text);
  bundles(7, {"--log-mib", "1"});
  EXPECT_EQ(in("log/qov_test_agent.log"), "last line\n");
}

TEST_F(AgentBundle, LeavesOutWhatIsNoFile) {
  ASSERT_EQ(::mkfifo(log(".1").c_str(), 0600), 0);
  fs::create_directory(log(".2"));
  fs::create_hard_link(log(), log(".3"));
  fs::create_symlink(log(), log(".4"));
  fs::create_symlink("/dev/zero", log(".5"));
  writeFile(log(".gz"), "");
  const QovctlRun ran = bundles(7);
  misses(ran, log(".1").string() + ": left out, it is a pipe\n");
  misses(ran, log(".2").string() + ": left out, it is a folder\n");
  misses(ran, log(".3").string() + ": left out, the logs were rotated meanwhile");
  misses(ran, log(".4").string() + ": left out, it is a symbolic link\n");
  misses(ran, log(".5").string() + ": left out, it is a symbolic link\n");
  EXPECT_THAT(in("log/files.txt"), HasSubstr(" qov_test_agent.log.5 -> /dev/zero\n"));
  EXPECT_EQ(names().count("log/qov_test_agent.log.gz"), 0u);
}

TEST_F(AgentBundle, SaysNothingOfWhatItHasBlanked) {
  const fs::path cfg = agent.root().path() / "conf" / "qov_test_agent" / "qov_test_agent.cfg";
  writeFile(cfg, readFile(cfg) + "[MMT]\nMMT_ADDR=me:hunter2@host:x\n");
  bundles(7);
  EXPECT_THAT(in("check.txt"), HasSubstr("qov_test_agent.cfg:"));
  EXPECT_THAT(in("check.txt"), HasSubstr(": ***\n"));
  EXPECT_THAT(in("check.txt"), Not(HasSubstr("hunter2")));
  EXPECT_THAT(in("conf/qov_test_agent.cfg"), HasSubstr("MMT_ADDR=***@host:x\n"));
}

TEST_F(AgentBundle, SaysNothingSecretOfAConfigurationThatIsLeftOut) {
  const fs::path cfg = agent.root().cfgFile();
  const fs::path elsewhere = agent.root().path() / "elsewhere";
  writeFile(elsewhere, readFile(cfg) +
                           "[MMT]\nMMT_ADDR=me:hunter2@host:x\nSecret_hunter2=\n"
                           "Password=hun\nhunter2=\n");
  fs::remove(cfg);
  fs::create_symlink(elsewhere, cfg);
  misses(bundles(7, {"--process", "qov_test_agent"}), "it is a symbolic link");
  EXPECT_THAT(in("check.txt"), HasSubstr("qov_test_agent.cfg:10: ***@host:x"));
  EXPECT_THAT(in("check.txt"), HasSubstr("qov_test_agent.cfg:11: warning: ***\n"));
  EXPECT_THAT(in("check.txt"), HasSubstr("qov_test_agent.cfg:13: warning: ***\n"));
  EXPECT_THAT(in("check.txt"), Not(HasSubstr("hunter2")));
}

TEST_F(AgentBundle, RefusesANameThatIsAPath) {
  Qovctl qovctl;
  const QovctlRun ran = runWith(qovctl, {"--process", "../qov_test_agent", "bundle", "-o", file_});
  EXPECT_EQ(ran.status, 2);
  EXPECT_THAT(ran.err, HasSubstr("../qov_test_agent: no process's name"));
  EXPECT_EQ(runWith(qovctl, {"bundle"}).status, 2) << "-o is required";
  EXPECT_EQ(runWith(qovctl, {"bundle", "-o", file_, "--log-mib", "257"}).status, 2);
}

}  // namespace
}  // namespace qov::test
