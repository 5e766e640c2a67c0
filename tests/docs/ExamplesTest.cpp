// Every example of the README and of the manual pages, run as a user would type it, against the
// simulated devices of TExampleWorld, with the output compared to what the text shows. A new page
// in docs/ or a new code block is picked up by itself; an example that cannot be run fails.
//
// Dialogs: a dialog that opens while a command runs is answered from outside, with keys sent
// through XTEST: Enter (OK) when the text shows the command's output, Escape (Cancel) when it
// shows none. A command that ends with a dialog cancelled may end with status 1.
#include <gtest/gtest.h>

#include "platform/Config.h"

#if ULVAR_POSIX

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "docs/DocExamples.h"
#include "docs/ExampleWorld.h"
#include "platform/Tick.h"
#include "support/Process.h"

namespace ulvar::test {
namespace {

namespace fs = std::filesystem;

const std::string SourceDir = ULVAR_SOURCE_DIR;

// The programs are those with a manual page.
std::vector<std::string> Programs() {
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(SourceDir + "/docs"))
    if (entry.path().extension() == ".1") programs.push_back(entry.path().stem());
  std::sort(programs.begin(), programs.end());
  return programs;
}

struct TExample {
  std::string Name;  // for the test's name: the file's stem and the example's number in it
  TDocBlock Block;
};

void PrintTo(const TExample& example, std::ostream* os) {
  *os << example.Block.File << " line " << example.Block.Line;
}

std::vector<TExample> AllExamples() {
  std::vector<TExample> examples;
  auto add = [&](const std::string& stem, const std::vector<TDocBlock>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i)
      examples.push_back({stem + "_" + std::to_string(i + 1), blocks[i]});
  };
  add("README", ReadmeExamples("README.md", ReadFile(SourceDir + "/README.md"), Programs()));
  for (const std::string& program : Programs())
    add(program, ManualExamples(program + ".1", ReadFile(SourceDir + "/docs/" + program + ".1")));
  return examples;
}

// Whether bash reads Text as whole commands, rather than waiting for more lines.
bool CompleteShellCommand(const std::string& text) {
  TProcessResult check = RunProcess({"bash", "-n", "-c", text});
  return check.ExitCode == 0 || (check.Errors.find("unexpected end of file") == std::string::npos &&
                                 check.Errors.find("unexpected EOF") == std::string::npos);
}

// Output as a terminal shows it: lines, tabs at columns of eight, no blanks at their ends, no
// empty lines at the end.
std::vector<std::string> AsShown(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string raw; std::getline(in, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line;
    for (char c : raw) {
      if (c == '\t')
        line.append(8 - line.size() % 8, ' ');
      else
        line += c;
    }
    lines.push_back(line);
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool OnlyDots(const std::string& line) {
  return line.find_first_not_of('.') == std::string::npos;
}

// A line of progress dots in the text stands for however many the timing gave.
bool SameAsShown(const std::vector<std::string>& shown, const std::vector<std::string>& actual) {
  if (shown.size() != actual.size()) return false;
  for (size_t i = 0; i < shown.size(); ++i) {
    bool dots = !shown[i].empty() && OnlyDots(shown[i]) && OnlyDots(actual[i]);
    if (shown[i] != actual[i] && !dots) return false;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "    " + line + "\n";
  return text;
}

// The lines by which the programs say that something failed: the console's own, and every
// program's "Name: " on its error lines.
std::string FailureIn(const std::vector<std::string>& lines) {
  static const char* const console[] = {
      "Cannot read temperature!", "Bad argument:", "Connection redeclared!", "Bad ComPort",
      "Bad IP address!",          "Bad TCP port!"};
  for (const std::string& line : lines) {
    for (const char* failure : console)
      if (line.find(failure) != std::string::npos) return line;
    for (const std::string& program : Programs())
      if (line.rfind(program + ": ", 0) == 0) return line;
  }
  return {};
}

const char Mark = '\036';

std::string Marker(const std::string& text) {
  return std::string(1, Mark) + text + std::string(1, Mark);
}

// One shell for the whole example, so that what a command sets holds for the next; each command
// between markers that give its number and status.
std::string Script(const std::vector<TDocCommand>& commands) {
  // A logger that runs until stopped (/every=) is stopped as a user would, by SIGTERM, after a few
  // seconds; it must end with status 0, like any other example.
  std::string script =
      "exec 2>&1\n"
      "Ulvarlog() {\n"
      "  case \" $* \" in *\" /every=\"*|*\" -every=\"*) timeout -s TERM --preserve-status 3 Ulvarlog \"$@\" "
      ";;\n"
      "  *) command Ulvarlog \"$@\" ;;\n"
      "  esac\n"
      "}\n";
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].Windows) continue;
    const std::string n = std::to_string(i);
    script += "printf '\\036B" + n + "\\036'\n{ " + commands[i].Text + "\n} </dev/null\n";
    script += "printf '\\036E" + n + " %d\\036' \"$?\"\n";
  }
  return script + "printf '\\036END\\036'\n";
}

// The command running when Output was read: the last one begun.
int Running(const std::string& output) {
  size_t begin = output.rfind(Marker("B").substr(0, 2));
  if (begin == std::string::npos) return -1;
  return std::atoi(output.c_str() + begin + 2);
}

struct TDialogs {
  std::map<std::string, uint32_t> Seen;   // window, when first seen
  std::map<std::string, uint32_t> Keyed;  // window, when last answered
  std::map<std::string, int> Tries;       // window, keys sent
  std::vector<bool> Cancelled;            // by command
  std::vector<std::string> Problems;
};

// Answers the dialogs that are open: each once it has been up a moment, again when a key went
// unheard, and not forever.
void AnswerDialogs(const TExampleWorld& world, const std::vector<TDocCommand>& commands, int running,
                   TDialogs& dialogs) {
  TProcessOptions display;
  display.Environment = world.DisplayEnvironment();
  display.TimeoutMs = 20000;
  TProcessResult search = RunProcess({"xdotool", "search", "--onlyvisible", "--classname", "."}, display);
  if (search.ExitCode == 127) {
    dialogs.Problems.push_back("xdotool is missing (scripts/setup.sh installs it)");
    return;
  }
  const uint32_t now = GetTickCount();
  std::istringstream ids(search.Output);
  for (std::string id; ids >> id;) {
    auto seen = dialogs.Seen.try_emplace(id, now).first->second;
    if (now - seen < 700) continue;
    auto keyed = dialogs.Keyed.find(id);
    if (keyed != dialogs.Keyed.end() && now - keyed->second < 3000) continue;
    if (running < 0 || running >= static_cast<int>(commands.size())) {
      dialogs.Problems.push_back("a window is open while no command runs");
      continue;
    }
    int& tries = dialogs.Tries[id];
    if (tries == 3) {
      if (keyed->second != 0)
        dialogs.Problems.push_back("command " + std::to_string(running + 1) + ": its dialog stays open");
      keyed->second = 0;
      continue;
    }
    ++tries;
    const bool ok = commands[running].ShowsOutput;
    RunProcess({"xdotool", "windowfocus", "--sync", id, "key", ok ? "Return" : "Escape"}, display);
    if (!ok) dialogs.Cancelled[running] = true;
    dialogs.Keyed[id] = GetTickCount();
  }
}

// Whether the child has ended, leaving it to be reaped by its Wait.
bool Ended(const TChildProcess& child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

class DocExampleTest : public ::testing::TestWithParam<TExample> {};

TEST_P(DocExampleTest, RunsAsShown) {
  const TDocBlock& block = GetParam().Block;
  const std::string where = block.File + " line " + std::to_string(block.Line);
  ASSERT_TRUE(block.Error.empty()) << where << ": " << block.Error;
  std::vector<TDocCommand> commands;
  try {
    commands = SplitCommands(block, CompleteShellCommand);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  ASSERT_FALSE(commands.empty()) << where << ": an example without a command";

  TExampleWorld world;
  try {
    world.Enter();
  } catch (const std::exception& e) {
    FAIL() << "cannot make the examples' devices: " << e.what();
  }
  const std::string scriptPath = world.WorkingDirectory() + "/.example.sh";
  { std::ofstream(scriptPath) << Script(commands); }
  TProcessOptions options;
  options.Environment = world.Environment();
  options.WorkingDirectory = world.WorkingDirectory();
  options.TimeoutMs = 240000;
  TChildProcess shell({"bash", scriptPath}, options);
  TDialogs dialogs;
  dialogs.Cancelled.assign(commands.size(), false);
  const std::string end = Marker("END");
  const uint32_t deadline = GetTickCount() + options.TimeoutMs;
  while (!shell.WaitForOutput(end, 200) && !Ended(shell) && dialogs.Problems.empty() &&
         TickBefore(GetTickCount(), deadline))
    AnswerDialogs(world, commands, Running(shell.OutputSoFar()), dialogs);
  const TProcessResult run = shell.Wait();
  for (const std::string& problem : dialogs.Problems) ADD_FAILURE() << where << ": " << problem;
  ASSERT_NE(run.Output.find(end), std::string::npos)
      << where << ": the example's shell ended early (status " << run.ExitCode << ") or hung; it printed:\n"
      << run.Output;

  for (size_t i = 0; i < commands.size(); ++i) {
    const TDocCommand& command = commands[i];
    if (command.Windows) {
      std::cout << where << ": for Windows, not run here: " << command.Text << "\n";
      continue;
    }
    const std::string n = std::to_string(i);
    size_t begin = run.Output.find(Marker("B" + n));
    size_t finish = run.Output.find(Mark + ("E" + n + " "), begin);
    ASSERT_NE(finish, std::string::npos) << where << ": no end of " << command.Text;
    begin += Marker("B" + n).size();
    const std::vector<std::string> actual = AsShown(run.Output.substr(begin, finish - begin));
    const int status = std::atoi(run.Output.c_str() + finish + 2 + n.size() + 1);
    SCOPED_TRACE(where + ": " + command.Text);
    if (command.ShowsOutput) {
      std::string shown;
      for (const std::string& line : command.Output) shown += line + "\n";
      EXPECT_TRUE(SameAsShown(AsShown(shown), actual)) << "the text shows:\n"
                                                       << Joined(command.Output) << "the command printed:\n"
                                                       << Joined(actual);
    } else {
      if (dialogs.Cancelled[i])
        EXPECT_TRUE(status == 0 || status == 1) << "status " << status << " after a cancelled dialog\n"
                                                << Joined(actual);
      else
        EXPECT_EQ(status, 0) << Joined(actual);
      EXPECT_EQ(FailureIn(actual), "") << "the command failed:\n" << Joined(actual);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExampleTest, ::testing::ValuesIn(AllExamples()),
                         [](const auto& info) { return info.param.Name; });

// The README's list of benchmarks names every benchmark program the build makes.
TEST(BenchmarkListTest, NamesEveryBenchProgram) {
  const std::string readme = ReadFile(SourceDir + "/README.md");
  static const std::regex program(R"(add_executable\(\s*(bench_[A-Za-z0-9_]+))");
  int programs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(SourceDir + "/bench")) {
    if (entry.path().filename() != "CMakeLists.txt") continue;
    const std::string cmake = ReadFile(entry.path());
    for (std::sregex_iterator it(cmake.begin(), cmake.end(), program), none; it != none; ++it) {
      ++programs;
      const std::string name = (*it)[1];
      EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << "README.md does not name " << name;
    }
  }
  EXPECT_GT(programs, 0) << "no benchmark program under bench/";
}

}  // namespace
}  // namespace ulvar::test

#endif
