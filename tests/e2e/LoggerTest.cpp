// The logger through its real executable, on Linux and under wine: rounds of records from fake
// thermometers on TCP ports and pseudo-terminals, to standard output and to files, with devices that
// stay silent or go away, stop signals, files that cannot be written and readers of a replaced file.
#include <gtest/gtest.h>

#include "support/ComPorts.h"
#include "support/Process.h"
#include "support/TextLines.h"

#if ULVAR_POSIX

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/LocalTime.h"
#include "platform/Tick.h"
#include "tools/thermosim/PtyDevice.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

using thermosim::TPtyDevice;
using thermosim::TPtyDeviceConfig;

TTcpDeviceConfig Talking(const std::string& text = "+023.5C\r", uint32_t intervalMs = 200) {
  TTcpDeviceConfig config;
  config.Text = text;
  config.IntervalMs = intervalMs;
  return config;
}

TTcpDeviceConfig Silent() {
  TTcpDeviceConfig config;
  config.Output = TTcpDeviceConfig::TOutput::Silent;
  return config;
}

std::string Tcp(const TTcpDevice& device) {
  return "/TCP=127.0.0.1:" + std::to_string(device.Port());
}
std::string Name(const TTcpDevice& device) {
  return "127.0.0.1:" + std::to_string(device.Port());
}

bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs, TChildProcess* child = nullptr) {
  const uint32_t until = GetTickCount() + timeoutMs;
  while (!done()) {
    if (!TickBefore(GetTickCount(), until)) return false;
    if (child != nullptr) child->OutputSoFar();  // keeps its pipes from filling up
    Sleep(50);
  }
  return true;
}

class LoggerTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override {
    ULVAR_REQUIRE_TARGET(GetParam());
    // Wine's server and helpers started outside this test's process groups, which its stops kill.
    WarmUpWine(GetParam());
  }

  TProcessOptions Options(std::vector<std::string> environment = {}) {
    TProcessOptions options;
    options.WorkingDirectory = Dir.Path();
    options.Environment = std::move(environment);
    options.TimeoutMs = 60000;
    return options;
  }

  std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> command = LogCommand(GetParam());
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  TProcessResult Run(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
    TProcessResult result = RunProcess(Command(args), Options(std::move(environment)));
    EXPECT_FALSE(result.TimedOut);
    return result;
  }

  std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& args,
                                       std::vector<std::string> environment = {}) {
    return std::make_unique<TChildProcess>(Command(args), Options(std::move(environment)));
  }

  // Stops a logger that runs rounds as a user or a service manager would: SIGTERM on Linux, Ctrl+C
  // under wine (wine turns SIGINT into the console's Ctrl+C and has nothing for SIGTERM).
  TProcessResult Stop(TChildProcess& child) {
    ::kill(child.Pid(), GetParam() == TTarget::Linux ? SIGTERM : SIGINT);
    TProcessResult result = child.Wait();
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << "\n" << result.Errors;
    return result;
  }

  std::string File(const std::string& name) { return ReadFile(Dir.File(name)); }

  TTempDir Dir;
};

TEST_P(LoggerTest, OneRoundGivesEveryDeviceARecord) {
  TTcpDevice a(Talking("+023.5C\r")), b(Talking("-004,2C\r"));
  a.Start();
  b.Start();
  // A name that a careless CSV or JSON record would break on (no quote: the Windows command line
  // has no way to carry one).
  TProcessResult result =
      Run({Tcp(a), Tcp(b), "/name=lab, A\\1", "/format={DEVICE(csv)};{DEVICE(json)};{VALUE(0.00)}{13}{10}"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Errors, "");
  // One round: each record as soon as its device gave a value, so in no fixed order.
  std::vector<std::string> lines = SplitLines(result.Output);
  std::vector<std::string> expected = {Name(a) + ";" + Name(a) + ";23.50", "\"lab, A\\1\";lab, A\\\\1;-4.20"};
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << result.Output;

  // The default record: the due time in UTC, the name, the value.
  result = Run({Tcp(a)});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(std::regex_match(result.Output,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )" + Name(a) + " 23\\.5\r\n")))
      << result.Output;
}

TEST_P(LoggerTest, WrongArgumentsEndItBeforeAnythingIsOpened) {
  TTcpDevice device(Talking());
  device.Start();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{Tcp(device), "/every=0"},
                                             {Tcp(device), "/bogus"},
                                             {Tcp(device), "provider=NO_SUCH;host=127.0.0.1"},
                                             {Tcp(device), "provider=TCP_CLIENT;host=127.0.0.1;port=x"},
                                             {Tcp(device), Tcp(device)},  // two devices of one name
                                             {Tcp(device), "/name={VALUE}"},
                                             {"/COM"},
                                             // Ports that name none.
                                             {"/TCP=127.0.0.1:65536"},
                                             {"/TCP=127.0.0.1:0"},
                                             {"/TCP=127.0.0.1:-1"},
                                             {"/COM=-1"},
                                             {Tcp(device), "provider=TCP_CLIENT;host=127.0.0.1"},
                                             // Typos in each of the templates.
                                             {Tcp(device), "/format={VALU}"},
                                             {Tcp(device), "/file={value(x)}.txt"},
                                             {Tcp(device), "/header={DEVICE(xml)}"},
                                             {}}) {
    TProcessResult result = Run(args);
    std::string context = args.empty() ? "(none)" : args.back();
    EXPECT_EQ(result.ExitCode, 2) << context;
    EXPECT_EQ(result.Output, "") << context;
    EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 1)
        << context << ": " << result.Errors;
  }
  EXPECT_EQ(device.Accepted(), 0u);
}

// The error text is text: read again as a template, "{VALUE}" called itself for ever.
TEST_P(LoggerTest, TheErrorTextIsWrittenAsItIs) {
  TTcpDevice silent(Silent());
  silent.Start();
  TProcessResult result = Run({Tcp(silent), "/err={VALUE}{13}{LBRACE}", "/format={DEVICE} {VALUE}|"});
  EXPECT_EQ(result.ExitCode, 1) << result.Errors;
  EXPECT_EQ(result.Output, Name(silent) + " {VALUE}{13}{LBRACE}|");
}

// Records for other programs have a decimal point whatever the region; /decimal=region asks for the
// region's own. Under wine the region follows the locale that the environment names.
TEST_P(LoggerTest, ValuesHaveADecimalPointInEveryRegion) {
  TTcpDevice device(Talking("+1234.5C\r"));
  device.Start();
  const std::vector<std::string> german = {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"};
  TProcessResult result = Run({Tcp(device), "/format={VALUE};{VALUE(#,##0.00)}|"}, german);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Output, "1234.5;1,234.50|");
  result = Run({Tcp(device), "/decimal=region", "/format={VALUE};{VALUE(#,##0.00)}|"}, german);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Output, "1234,5;1.234,50|");
}

TEST_P(LoggerTest, HelpAndVersionAnswerTheUsualSwitches) {
  for (const char* option : {"--help", "-h", "/?"}) {
    TProcessResult result = Run({option});
    EXPECT_EQ(result.ExitCode, 0) << option;
    EXPECT_EQ(result.Output.rfind("Ulvarlog - logs thermometers", 0), 0u) << option << result.Output;
  }
  for (const char* option : {"--version", "/VERSION"}) {
    TProcessResult result = Run({option});
    EXPECT_EQ(result.ExitCode, 0) << option;
    EXPECT_TRUE(std::regex_match(result.Output, std::regex("Ulvarlog \\d+\\.\\d+\\.\\d+\r?\n")))
        << result.Output;
  }
  // Help that cannot be written is a failure, not a success.
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  for (const std::string& item : Command({"/?"})) command.push_back(item);
  TProcessResult full = RunProcess(command, Options());
  EXPECT_NE(full.ExitCode, 0);
  EXPECT_NE(full.Errors.find("could not be written"), std::string::npos) << full.Errors;
}

TEST_P(LoggerTest, FileNamesTakeNoCharacterThatAFileNameCannotHoldFromADevice) {
  TTcpDevice device(Talking());
  device.Start();
  const std::string safe = "127.0.0.1_" + std::to_string(device.Port());
  EXPECT_EQ(Run({Tcp(device), "/file=logs_{DEVICE}.txt", "/format={DEVICE}|"}).ExitCode, 0);
  EXPECT_EQ(File("logs_" + safe + ".txt"), Name(device) + "|");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A device without a reading never holds up the others: their records come at once, its own when
// the wait for it ends, with a line on standard error, and the run's status tells of it.
TEST_P(LoggerTest, ASilentDeviceDelaysNoOtherRecord) {
  TTcpDevice talking(Talking()), silent(Silent());
  talking.Start();
  silent.Start();
  const uint32_t start = GetTickCount();
  auto child = Start({Tcp(silent), Tcp(talking), "/format={DEVICE} {VALUE}{13}{10}"});
  ASSERT_TRUE(child->WaitForOutput(Name(talking) + " 23.5\r\n", 8000)) << child->OutputSoFar();
  const uint32_t talkingAfter = GetTickCount() - start;
  TProcessResult result = child->Wait();
  const uint32_t took = GetTickCount() - start;
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Output, Name(talking) + " 23.5\r\n" + Name(silent) + " err\r\n");
  EXPECT_LT(talkingAfter, 8000u);
  EXPECT_GE(took, 10000u);  // one round waits 10 s for a device without a reading
  EXPECT_LT(took, 25000u);
  // The line carries the time it was written, and the round it concerns.
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(result.Errors, match,
                        std::regex(R"((\S+)Z )" + Name(silent) + R"(: no reading for the round of (\S+)Z)")))
      << result.Errors;
  auto seconds = [](const std::string& iso) {
    std::smatch t;
    EXPECT_TRUE(std::regex_match(iso, t, std::regex(R"(.*T(\d\d):(\d\d):(\d\d))"))) << iso;
    return std::stoi(t[1]) * 3600 + std::stoi(t[2]) * 60 + std::stoi(t[3]);
  };
  const int late = (seconds(match[1]) - seconds(match[2]) + 86400) % 86400;
  EXPECT_GE(late, 9) << result.Errors;
  EXPECT_LE(late, 20) << result.Errors;
}

// A device without readings is told of when that starts and when it ends, not in every round.
TEST_P(LoggerTest, ADeviceWithoutReadingsIsReportedWhenThatChanges) {
  auto talking = std::make_shared<std::atomic<bool>>(false);
  TTcpDeviceConfig config = Talking();
  config.TextSource = [talking] {
    return talking->load() ? std::string("+023.5C\r") : std::string("noise\r");
  };
  TTcpDevice device(config);
  device.Start();
  auto child = Start({Tcp(device), "/every=1", "/format={DEVICE} {VALUE}{13}{10}"});
  const std::string err = Name(device) + " err\r\n";
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return count(child->OutputSoFar(), err) >= 4; }, 20000))
      << child->OutputSoFar();
  talking->store(true);
  ASSERT_TRUE(child->WaitForOutput(Name(device) + " 23.5\r\n", 10000)) << child->OutputSoFar();
  TProcessResult result = Stop(*child);
  EXPECT_EQ(count(result.Errors, Name(device) + ": no reading"), 1u) << result.Errors;
  EXPECT_TRUE(std::regex_search(
      result.Errors,
      std::regex(Name(device) + R"(: reading again, after ([4-9]|\d\d+) round\(s\) without one)")))
      << result.Errors;
}

TEST_P(LoggerTest, RoundsFallOnTheDueSecondsAndCarryTheirDueTime) {
  TTcpDevice device(Talking());
  device.Start();
  auto child =
      Start({Tcp(device), "/every=2", "/format={UNIXTIME} {UTC(ss.zzz)} {DATETIME(ss.zzz)}{13}{10}"});
  std::vector<int64_t> arrived;
  for (size_t seen = 0; arrived.size() < 3;) {
    ASSERT_TRUE(WaitUntil([&] { return SplitLines(child->OutputSoFar()).size() > seen; }, 10000))
        << child->OutputSoFar();
    arrived.push_back(UnixTimeMs());
    ++seen;
  }
  TProcessResult result = Stop(*child);
  std::vector<std::string> lines = SplitLines(result.Output);
  ASSERT_GE(lines.size(), 3u);
  std::smatch match;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], match, std::regex(R"((\d+) (\d\d)\.000 (\d\d)\.000)")))
        << lines[i];
    const int64_t due = std::stoll(match[1]) * 1000;
    EXPECT_EQ(due % 2000, 0) << lines[i];
    EXPECT_EQ(match[2], match[3]) << "the local time is the due time too: " << lines[i];
    EXPECT_EQ(std::stoi(match[2]), due / 1000 % 60) << lines[i];
    EXPECT_GE(arrived[i], due) << lines[i];
    EXPECT_LT(arrived[i], due + 1500) << lines[i];  // seen by this test, which polls, on a busy machine
    if (i > 0) {
      EXPECT_EQ(due - std::stoll(lines[i - 1]) * 1000, 2000);
    }
  }
}

// A serial device that vanishes (its pseudo-terminal closed, as a USB adapter unplugged) and a TCP
// peer that is stopped are both read again once they are back, with no restart.
TEST_P(LoggerTest, LinksThatGoAwayAreOpenedAgain) {
  TComPorts ports(GetParam());
  TPtyDeviceConfig serialConfig;
  serialConfig.LinkPath = ports.LinkFor(7);
  serialConfig.PeriodMs = 200;
  auto serial = std::make_unique<TPtyDevice>(serialConfig);
  auto peer = std::make_unique<TTcpDevice>(Talking());
  const uint16_t port = peer->Start();
  const std::string peerName = Name(*peer);

  auto child =
      Start({"/COM=7", Tcp(*peer), "/every=1", "/format={DEVICE} {VALUE}{13}{10}"}, ports.Environment());
  auto seenAfter = [&](size_t from, const std::string& line) {
    return child->OutputSoFar().find(line, from) != std::string::npos;
  };
  ASSERT_TRUE(
      WaitUntil([&] { return seenAfter(0, "COM7 23.5\r\n") && seenAfter(0, peerName + " 23.5\r\n"); }, 15000))
      << child->OutputSoFar();

  serial->Disconnect();
  peer->Stop();
  size_t gone = child->OutputSoFar().size();
  ASSERT_TRUE(WaitUntil(
      [&] { return seenAfter(gone, "COM7 err\r\n") && seenAfter(gone, peerName + " err\r\n"); }, 15000))
      << child->OutputSoFar();

  serial.reset();  // its link goes with it: first the old device, then the new one
  serial = std::make_unique<TPtyDevice>(serialConfig);
  TTcpDeviceConfig again = Talking();
  again.Port = port;
  peer = std::make_unique<TTcpDevice>(again);
  peer->Start();
  size_t back = child->OutputSoFar().size();
  ASSERT_TRUE(WaitUntil(
      [&] { return seenAfter(back, "COM7 23.5\r\n") && seenAfter(back, peerName + " 23.5\r\n"); }, 30000))
      << child->OutputSoFar();

  TProcessResult result = Stop(*child);
  EXPECT_TRUE(std::regex_search(result.Errors, std::regex("COM7: link lost"))) << result.Errors;
  EXPECT_TRUE(std::regex_search(result.Errors, std::regex(peerName + ": link lost"))) << result.Errors;
  EXPECT_TRUE(std::regex_search(result.Errors, std::regex("COM7: link open again"))) << result.Errors;
}

// The stop comes while a round still waits for a silent device: what was written stays whole, and
// the program ends at once with status 0.
TEST_P(LoggerTest, AStopDuringARoundLeavesWholeRecords) {
  TTcpDevice a(Talking()), b(Talking("+019.0C\r")), silent(Silent());
  a.Start();
  b.Start();
  silent.Start();
  auto child = Start({Tcp(a), Tcp(silent), Tcp(b), "/every=1", "/file=log.txt",
                      "/format={UNIXTIME} {DEVICE} {VALUE}{13}{10}"});
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(File("log.txt")).size() >= 7; }, 15000, child.get()))
      << File("log.txt");
  // Just after a due second, while the round waits for the silent device.
  const int64_t now = UnixTimeMs();
  Sleep(static_cast<uint32_t>(1000 - now % 1000 + 300));
  TProcessResult result = Stop(*child);
  const std::string content = File("log.txt");
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  const std::regex record(R"(\d+ 127\.0\.0\.1:\d+ (23\.5|19\.0|err))");
  for (const std::string& line : SplitLines(content)) EXPECT_TRUE(std::regex_match(line, record)) << line;
  // The device the round still waited for is named, not dropped without a word.
  EXPECT_TRUE(std::regex_search(
      result.Errors,
      std::regex("stopped while the round of \\S+ still waited for " + Name(silent) + ": no record of it")))
      << result.Errors;
}

// A polling reader of a file replaced every round sees a whole round each time: the header and every
// device's record of one due time, a silent one's included, never a part, a mix or nothing.
TEST_P(LoggerTest, AReaderOfAReplacedFileSeesWholeRounds) {
  TTcpDevice a(Talking()), b(Talking()), silent(Silent());
  a.Start();
  b.Start();
  silent.Start();
  auto child =
      Start({Tcp(a), "/name=a", Tcp(silent), "/name=s", Tcp(b), "/name=b", "/every=1", "/replace",
             "/file=current.txt", "/header=# now{13}{10}", "/format={UNIXTIME} {DEVICE} {VALUE}{13}{10}"});
  const std::string path = Dir.File("current.txt");
  ASSERT_TRUE(WaitUntil([&] { return FileExists(path); }, 15000, child.get())) << child->OutputSoFar();
  // The first round may come before a device's first reading; then that device's value is err.
  const std::regex round(R"(# now\r\n(\d+) a (23\.5|err)\r\n\1 s err\r\n\1 b (23\.5|err)\r\n)");
  std::set<std::string> rounds;
  size_t reads = 0;
  const uint32_t until = GetTickCount() + 4000;
  while (TickBefore(GetTickCount(), until)) {
    const std::string content = ReadFile(path);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(content, match, round)) << "read " << reads << ": '" << content << "'";
    rounds.insert(match[1]);
    ++reads;
  }
  Stop(*child);
  EXPECT_GE(rounds.size(), 3u) << reads << " reads";
}

// With /replace, a device whose link is down cannot answer: the round's file is not held back for
// it, while one whose link is open still is.
TEST_P(LoggerTest, AReplacedFileWaitsOnlyForDevicesThatMayAnswer) {
  TTcpDevice a(Talking()), gone(Talking());
  a.Start();
  gone.Start();
  gone.Stop();  // nothing listens on its port any more: every connection is refused
  auto child = Start({Tcp(a), Tcp(gone), "/every=5", "/replace", "/file=current.txt",
                      "/format={UNIXTIME} {DEVICE} {VALUE}{13}{10}"});
  const std::string path = Dir.File("current.txt");
  const std::regex round("(\\d+) " + Name(a) + " (23\\.5|err)\r\n\\1 " + Name(gone) + " err\r\n");
  // Each round's file comes at its due time, not when the wait for a device ends (5 s here).
  std::set<std::string> rounds;
  const uint32_t until = GetTickCount() + 25000;
  while (rounds.size() < 3 && TickBefore(GetTickCount(), until)) {
    const std::string content = ReadFile(path);
    std::smatch match;
    if (std::regex_match(content, match, round) && rounds.insert(match[1]).second && rounds.size() > 1) {
      const int64_t late = UnixTimeMs() - std::stoll(match[1]) * 1000;
      EXPECT_LT(late, 2500) << content;
    }
    child->OutputSoFar();
    Sleep(20);
  }
  TProcessResult result = Stop(*child);
  EXPECT_GE(rounds.size(), 3u) << result.Errors;
  EXPECT_TRUE(std::regex_search(result.Errors, std::regex(Name(gone) + ": the link does not open \\(.+\\)")))
      << result.Errors;
}

// A failure to open names its cause: for a COM port, the device path and the system's words.
TEST_P(LoggerTest, ALinkThatDoesNotOpenSaysWhy) {
  TComPorts ports(GetParam());
  auto child = Start({"/COM=5", "/every=1"}, ports.Environment());
  ASSERT_TRUE(WaitUntil([&] { return child->OutputSoFar().find("COM5 err") != std::string::npos; }, 15000))
      << child->OutputSoFar();
  TProcessResult result = Stop(*child);
  const std::string reason =
      GetParam() == TTarget::Linux ? ports.Directory() + "/com5: No such file or directory" : "\\\\.\\COM5: ";
  EXPECT_NE(result.Errors.find("COM5: the link does not open (Invalid port number (COM5): " + reason),
            std::string::npos)
      << result.Errors;
  EXPECT_NE(result.Errors.find("COM5: no reading"), std::string::npos) << result.Errors;
}

// Record files are named exactly as typed, also with letters that the ANSI code page lacks (1252
// under wine), whether appended to or replaced; the records keep the program's own text.
TEST_P(LoggerTest, RecordFilesAreNamedExactly) {
  TTcpDevice device(Talking());
  device.Start();
  // Wine takes the program's arguments, and names its files, in the locale's encoding.
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
  EXPECT_EQ(Run({Tcp(device), "/file=журнал.txt", "/format={VALUE}|"}, utf8).ExitCode, 0);
  EXPECT_EQ(Run({Tcp(device), "/file=Łódź.txt", "/replace", "/format={VALUE}|"}, utf8).ExitCode, 0);
  EXPECT_EQ(File("журнал.txt"), "23.5|");
  EXPECT_EQ(File("Łódź.txt"), "23.5|");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);  // and none of a look-alike name
}

// Quotes and backslashes inside arguments, as C programs, Python and PowerShell 7 quote them (wine
// builds the Windows command line from argv by the same rule), arrive intact.
TEST_P(LoggerTest, QuotedArgumentsArriveAsTheCallerQuotedThem) {
  TTcpDevice device(Talking());
  device.Start();
  TProcessResult result = Run({Tcp(device), "/name=a \"b\" c\\",
                               R"(/format={UTC(yyyy-mm-dd"T"hh":"nn)}|{DEVICE}|a\"b\\|"x y"{13}{10})"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(std::regex_match(result.Output,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d\|a "b" c\\\|a\\"b\\\\\|"x y"\r\n)")))
      << result.Output;
}

// The records are UTF-8 on both systems: names that no code page holds together arrive intact, stay
// apart, and make valid JSON; /encoding=ansi gives Windows' code page (1252 under wine) instead.
TEST_P(LoggerTest, RecordsAreUtf8UnlessAnsiIsAskedFor) {
  TTcpDevice a(Talking("+023.5C\r")), b(Talking("-004,2C\r")), c(Talking("+001.0C\r"));
  a.Start();
  b.Start();
  c.Start();
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
  const std::string json = R"(/format={LBRACE}"device":"{DEVICE(json)}","celsius":{VALUE}{RBRACE}{13}{10})";
  TProcessResult result = Run(
      {Tcp(a), "/name=журнал1", Tcp(b), "/name=журнал2", Tcp(c), "/name=Łódź \"Kessel Süd\"", json}, utf8);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  std::vector<std::string> lines = SplitLines(result.Output);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"device":"Łódź \"Kessel Süd\"","celsius":1.0})",
                                             R"({"device":"журнал1","celsius":23.5})",
                                             R"({"device":"журнал2","celsius":-4.2})"}))
      << result.Output;

  result = Run({Tcp(a), "/name=Kessel Süd", "/format={DEVICE}{13}{10}", "/encoding=ansi"}, utf8);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Output, GetParam() == TTarget::Windows ? "Kessel S\xfc"
                                                            "d\r\n"
                                                          : "Kessel Süd\r\n");
  EXPECT_NE(Run({Tcp(a), "/encoding=ebcdic"}).ExitCode, 0);
}

TEST_P(LoggerTest, TheHeaderGoesOnlyIntoANewOrEmptyFile) {
  TTcpDevice device(Talking());
  device.Start();
  const std::vector<std::string> args = {Tcp(device), "/file=t.csv", "/header=device,value{13}{10}",
                                         "/format={DEVICE},{VALUE}{13}{10}"};
  const std::string record = Name(device) + ",23.5\r\n";
  EXPECT_EQ(Run(args).ExitCode, 0);
  EXPECT_EQ(File("t.csv"), "device,value\r\n" + record);
  EXPECT_EQ(Run(args).ExitCode, 0);
  EXPECT_EQ(File("t.csv"), "device,value\r\n" + record + record);

  std::ofstream(Dir.File("t.csv"), std::ios::binary | std::ios::trunc) << "old\r\n";
  EXPECT_EQ(Run(args).ExitCode, 0);
  EXPECT_EQ(File("t.csv"), "old\r\n" + record);

  std::ofstream(Dir.File("t.csv"), std::ios::binary | std::ios::trunc);  // there, but empty
  EXPECT_EQ(Run(args).ExitCode, 0);
  EXPECT_EQ(File("t.csv"), "device,value\r\n" + record);
}

// Rounds across midnight UTC (the logger's clock moved there, see ULVAR_CLOCK_SHIFT): each day's
// file gets that day's rounds, after its own header.
TEST_P(LoggerTest, RoundsGoToTheFileTheirDateNames) {
  TTcpDevice device(Talking());
  device.Start();
  const int64_t now = UnixTimeMs();
  const int64_t midnight = (now / 86400000 + 1) * 86400000;
  // Whole seconds, so the rounds keep their seconds; room before midnight for wine to start.
  const int64_t shift = (midnight - 6500 - now) / 1000;
  auto child = Start({Tcp(device), "/every=1", "/file={UTC(yyyymmdd)}.txt", "/header=day{13}{10}",
                      "/format={UTC(hhnnss)}{13}{10}"},
                     {"ULVAR_CLOCK_SHIFT=" + std::to_string(shift)});
  const TLocalTime before = UtcTimeAt(midnight - 1000), after = UtcTimeAt(midnight);
  auto name = [](const TLocalTime& day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d.txt", day.Year, day.Month, day.Day);
    return std::string(text);
  };
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(File(name(after))).size() >= 3; }, 15000, child.get()))
      << child->OutputSoFar();
  Stop(*child);
  const std::string first = File(name(before)), second = File(name(after));
  EXPECT_TRUE(std::regex_match(first, std::regex("day\r\n(23595\\d\r\n)+"))) << first;
  EXPECT_TRUE(first.find("235959\r\n") != std::string::npos) << first;
  EXPECT_TRUE(std::regex_match(second, std::regex("day\r\n000000\r\n000001\r\n(00000\\d\r\n)*"))) << second;
}

// The millisecond tick wraps every 49.7 days and is past its half for as long again: a logger left
// alone for months starts and runs across both (the tick moved there, see ULVAR_TICK_WRAP_IN). Every
// round has the device's value.
TEST_P(LoggerTest, RoundsGoOnAcrossTheWrapOfTheMillisecondTick) {
  TTcpDevice device(Talking());
  device.Start();
  auto child =
      Start({Tcp(device), "/every=1", "/format={UNIXTIME} {VALUE}{13}{10}"}, {"ULVAR_TICK_WRAP_IN=2500"});
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(child->OutputSoFar()).size() >= 6; }, 20000, child.get()))
      << child->OutputSoFar();
  TProcessResult result = Stop(*child);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  std::vector<std::string> lines = SplitLines(result.Output);
  ASSERT_GE(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("\\d+ 23\\.5"))) << i << ": " << lines[i];
    if (i > 0) {
      EXPECT_EQ(std::stoll(lines[i]), std::stoll(lines[i - 1]) + 1) << i;
    }
  }
}

// A record file that cannot be written (a folder in its way) costs nothing: the records are
// reported, kept, and written in order once the file can be written.
TEST_P(LoggerTest, KeptRecordsArriveInOrderOnceTheFileCanBeWritten) {
  TTcpDevice device(Talking());
  device.Start();
  std::filesystem::create_directory(Dir.File("rec.txt"));
  auto child = Start({Tcp(device), "/every=1", "/file=rec.txt", "/format={UNIXTIME}{13}{10}"});
  Sleep(4000);  // a few rounds that cannot be written
  const int64_t removedAt = UnixTimeMs();
  std::filesystem::remove(Dir.File("rec.txt"));
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(File("rec.txt")).size() >= 5; }, 15000, child.get()));
  TProcessResult result = Stop(*child);
  std::vector<std::string> lines = SplitLines(File("rec.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(std::stoll(lines[0]) * 1000, removedAt - 1000) << "the records of the rounds before were kept";
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(std::stoll(lines[i]), std::stoll(lines[i - 1]) + 1) << i;
  // With the system's reason: a folder in the way (Linux), access denied (Windows).
  EXPECT_TRUE(std::regex_search(result.Errors,
                                std::regex("cannot write to rec\\.txt: [A-Za-z][^;\n]*; \\d+ records? kept")))
      << result.Errors;
  EXPECT_TRUE(
      std::regex_search(result.Errors, std::regex("rec\\.txt: written again, with \\d+ records kept")))
      << result.Errors;
}

// A hang-up (a service manager's reload, a log rotation) does not end the logger; it says so.
TEST_P(LoggerTest, AHangUpDoesNotEndIt) {
  if (GetParam() != TTarget::Linux) GTEST_SKIP() << "Windows has no hang-up signal";
  TTcpDevice device(Talking());
  device.Start();
  auto child = Start({Tcp(device), "/every=1", "/format={UNIXTIME}{13}{10}"});
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(child->OutputSoFar()).size() >= 2; }, 15000))
      << child->OutputSoFar();
  child->SendSignal(SIGHUP);
  const size_t before = SplitLines(child->OutputSoFar()).size();
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(child->OutputSoFar()).size() >= before + 2; }, 10000))
      << child->OutputSoFar();
  TProcessResult result = Stop(*child);
  EXPECT_NE(result.Errors.find("hang-up signal: going on"), std::string::npos) << result.Errors;
}

// Devices whose links could not be made for want of descriptors are made once there are some again.
TEST_P(LoggerTest, LinksThatFailForWantOfDescriptorsAreTriedAgain) {
  if (GetParam() != TTarget::Linux) GTEST_SKIP() << "the descriptor limit is the Linux program's";
#if defined(ULVAR_SANITIZED)
  // Their run time reads /proc for its checks (UBSan's type check of a std::error_category): out of
  // descriptors it reports a fault of its own and ends the program.
  GTEST_SKIP() << "a sanitizer's run time needs descriptors of its own";
#endif
  std::vector<std::unique_ptr<TTcpDevice>> devices;
  std::vector<std::string> args = {"/every=1", "/format={DEVICE} {VALUE}{13}{10}"};
  for (int i = 0; i < 12; ++i) {
    TTcpDeviceConfig config = Talking();
    config.CloseAfterMs = 1500;  // each link is made anew every 1.5 s
    devices.push_back(std::make_unique<TTcpDevice>(config));
    devices.back()->Start();
    args.push_back(Tcp(*devices.back()));
  }
  auto child = Start(args);
  auto errors = [&] { return child->ErrorsSoFar(); };
  auto allReadFrom = [&](size_t from) {
    const std::string output = child->OutputSoFar();
    for (const auto& device : devices)
      if (output.find(Name(*device) + " 23.5\r\n", from) == std::string::npos) return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return allReadFrom(0); }, 15000)) << child->OutputSoFar() << errors();
  // The limit falls below what the program holds (as when another part of it takes descriptors):
  // links made anew now fail for want of descriptors.
  const auto open =
      std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(child->Pid()) + "/fd"),
                    std::filesystem::directory_iterator());
  rlimit fewer{static_cast<rlim_t>(open - 6), 4096};
  ASSERT_EQ(::prlimit(child->Pid(), RLIMIT_NOFILE, &fewer, nullptr), 0);
  const std::regex wanting("the link does not open.*too many open files", std::regex::icase);
  ASSERT_TRUE(WaitUntil([&] { return std::regex_search(errors(), wanting); }, 15000)) << errors();
  rlimit more{4096, 4096};
  ASSERT_EQ(::prlimit(child->Pid(), RLIMIT_NOFILE, &more, nullptr), 0);
  const size_t from = child->OutputSoFar().size();
  EXPECT_TRUE(WaitUntil([&] { return allReadFrom(from); }, 30000)) << child->OutputSoFar() << errors();
  Stop(*child);
}

// A record file in a folder that is not there yet: the folders are made, whether the records are
// appended or the file replaced.
TEST_P(LoggerTest, MissingFoldersOfARecordFileAreMade) {
  TTcpDevice device(Talking());
  device.Start();
  TProcessResult result = Run({Tcp(device), "/file=logs/{UTC(yyyy)}/a.txt", "/format={VALUE}|"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  const std::string year = std::to_string(UtcTimeAt(UnixTimeMs()).Year);
  EXPECT_EQ(File("logs/" + year + "/a.txt"), "23.5|");
  result = Run({Tcp(device), "/replace", "/file=now/r.txt", "/format={VALUE}|"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(File("now/r.txt"), "23.5|");
}

// A replaced file whose name is as long as a name may be: the file written beside it has a name
// that fits too.
TEST_P(LoggerTest, AReplacedFileMayHaveTheLongestName) {
  TTcpDevice device(Talking());
  device.Start();
  const std::string name = std::string(251, 'n') + ".txt";
  TProcessResult result = Run({Tcp(device), "/replace", "/file=" + name, "/format={VALUE}|"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(File(name), "23.5|");
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(Dir.Path()), std::filesystem::directory_iterator()),
      1);
}

// A reader that takes nothing for a while (a pipe to a program that waits for its network) holds up
// no round: once it reads, every round is there, and no clock jump is claimed.
TEST_P(LoggerTest, AStalledReaderOfStandardOutputLosesNoRound) {
  TTcpDevice device(Talking());
  device.Start();
  // Records big enough to fill the pipe within a few rounds.
  auto child = Start({Tcp(device), "/every=1", "/format={UNIXTIME} " + std::string(6000, 'x') + "{13}{10}"});
  Sleep(14000);  // nothing is read meanwhile
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(child->OutputSoFar()).size() >= 15; }, 10000, child.get()));
  TProcessResult result = Stop(*child);
  std::vector<std::string> lines = SplitLines(result.Output);
  ASSERT_GE(lines.size(), 15u);
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(std::stoll(lines[i]), std::stoll(lines[i - 1]) + 1) << "round " << i;
  EXPECT_EQ(result.Errors.find("clock"), std::string::npos) << result.Errors;
}

#if defined(__linux__)

// The native program only: these are the host's own file system's traits (a lock of the POSIX
// kind, a named pipe, a file-size limit), which a program under wine sees otherwise or not at all.
class LoggerFileTest : public LoggerTest {};

// Another program holds the record file's lock, and never lets go: the rounds go on, each try is
// reported with its cause, and a stop ends the program at once, telling what was lost.
TEST_P(LoggerFileTest, ALockNeverLetGoHoldsUpNeitherTheRoundsNorTheStop) {
  TTcpDevice device(Talking());
  device.Start();
  const int held = ::open(Dir.File("log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto child = Start({Tcp(device), "/every=1", "/file=log.txt"});
  ASSERT_TRUE(WaitUntil(
      [&] {
        return child->ErrorsSoFar().find("cannot write to log.txt: locked by another program") !=
               std::string::npos;
      },
      20000, child.get()))
      << child->ErrorsSoFar();
  const uint32_t stopAt = GetTickCount();
  child->SendSignal(SIGTERM);
  TProcessResult result = child->Wait();
  EXPECT_LT(GetTickCount() - stopAt, 5000u);
  EXPECT_EQ(result.ExitCode, 1) << result.Errors;
  EXPECT_TRUE(std::regex_search(result.Errors,
                                std::regex(R"(\d+ records? kept, from [^;]+; lost, as the program ends)")))
      << result.Errors;
  ::close(held);
  EXPECT_EQ(File("log.txt"), "");
}

// A named pipe that nobody reads is a file that cannot be written now: no open waits for a reader.
TEST_P(LoggerFileTest, APipeWithoutAReaderIsAFileThatCannotBeWritten) {
  TTcpDevice device(Talking());
  device.Start();
  ASSERT_EQ(::mkfifo(Dir.File("fifo").c_str(), 0666), 0);
  auto child = Start({Tcp(device), "/every=1", "/file=fifo"});
  ASSERT_TRUE(WaitUntil(
      [&] {
        return child->ErrorsSoFar().find("cannot write to fifo: a pipe that nobody reads") !=
               std::string::npos;
      },
      15000, child.get()))
      << child->ErrorsSoFar();
  const uint32_t stopAt = GetTickCount();
  child->SendSignal(SIGTERM);
  TProcessResult result = child->Wait();
  EXPECT_LT(GetTickCount() - stopAt, 5000u);
  EXPECT_EQ(result.ExitCode, 1) << result.Errors;
}

// A file-size limit cuts a write short: the program goes on, and the file holds whole records only.
TEST_P(LoggerFileTest, AFileSizeLimitLeavesNoHalfRecord) {
  TTcpDevice device(Talking());
  device.Start();
  const std::string before(990, '.');
  std::ofstream(Dir.File("log.txt"), std::ios::binary) << before;
  TProcessOptions limited = Options();
  limited.FileSizeLimit = 1000;
  TProcessResult result =
      RunProcess(Command({Tcp(device), "/file=log.txt", "/format={DEVICE} {VALUE}{13}{10}"}), limited);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitCode, 1) << result.Errors;
  EXPECT_EQ(File("log.txt"), before);
  EXPECT_NE(result.Errors.find("cannot write to log.txt: File too large"), std::string::npos)
      << result.Errors;
}

// /replace onto a symbolic link replaces the file it leads to, as an append writes through it.
TEST_P(LoggerFileTest, AReplacedLinkStaysALink) {
  TTcpDevice device(Talking());
  device.Start();
  std::filesystem::create_directory(Dir.File("data"));
  std::ofstream(Dir.File("data/target.txt"), std::ios::binary) << "old";
  std::filesystem::create_symlink("data/target.txt", Dir.File("current.txt"));
  TProcessResult result = Run({Tcp(device), "/replace", "/file=current.txt", "/format={VALUE}|"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(std::filesystem::is_symlink(Dir.File("current.txt")));
  EXPECT_EQ(File("data/target.txt"), "23.5|");
}

INSTANTIATE_TEST_SUITE_P(Targets, LoggerFileTest, ::testing::Values(TTarget::Linux),
                         [](const auto& info) { return TargetName(info.param); });

#endif

INSTANTIATE_TEST_SUITE_P(Targets, LoggerTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
