// Faults of the world, through the real executables on Linux and under wine: record files that
// cannot be written, devices that vanish in the middle of a measurement or a scan, TCP peers that
// reset, USB converters whose library answers an I/O error. Whatever happens: the usual output, exit code 0,
// no crash, no hang, and nothing lost from a record file that already existed (it stays as it was, or gains
// one complete record).
//
// The points at which devices fail are drawn from fixed seeds, so a failure can be run again; each
// check names the run's point.
#include <gtest/gtest.h>

#include "support/ComPorts.h"
#include "support/Process.h"
#include "support/StubConverter.h"

#if ULVAR_POSIX

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "tools/thermosim/PtyDevice.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

using thermosim::TPtyDevice;
using thermosim::TPtyDeviceConfig;
using thermosim::TPtyMode;

const std::string kOldRecord = "old record|";
const char kRecordFormat[] = "/format={VALUE}|";

// A measurement of a device that works: its value within the first attempts.
const std::regex kValueSoon("Measuring\r\n\\.{0,3}\r\n23\\.5\r\n");
// A measurement: twenty dots and no reading, or a value, within the twenty attempts or during the
// wait after the twentieth.
const std::regex kMeasurement(
    "Measuring\r\n(?:\\.{20}\r\nCannot read temperature!|\\.{0,20}\r\n([^\r\n]+))\r\n");

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The run ended as a program should, whatever the fault.
void ExpectCleanEnd(const TProcessResult& result, const std::string& context) {
  EXPECT_FALSE(result.TimedOut) << context;
  EXPECT_EQ(result.ExitCode, 0) << context << ", signal " << result.Signal << "\n" << result.Errors;
}

// The output of a measurement, and the record it appended to a file that held kOldRecord: the
// value it printed, or "err". A device that sends random bytes may happen to send a reading too.
void ExpectMeasurementAndRecord(const TProcessResult& result, const std::string& record,
                                const std::string& context, bool anyValue) {
  ExpectCleanEnd(result, context);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.Output, match, kMeasurement)) << context << "\n" << result.Output;
  if (match[1].matched && !anyValue) {
    EXPECT_EQ(match[1], "23.5") << context;
  }
  EXPECT_EQ(record, kOldRecord + (match[1].matched ? match[1].str() : "err") + "|") << context;
}

// Runs several programs at once, each with what it needs kept alive until it has ended.
class TParallelRuns {
 public:
  void Start(TTarget target, const std::vector<std::string>& args, const TProcessOptions& options,
             std::string context, std::shared_ptr<void> keep = {}) {
    std::vector<std::string> command = UlvarCommand(target);
    command.insert(command.end(), args.begin(), args.end());
    Runs.push_back({std::make_unique<TChildProcess>(command, options), std::move(context), std::move(keep)});
  }

  // Waits for each in turn and hands its result on, with the run's context and its index.
  void Finish(
      const std::function<void(const TProcessResult&, const std::string& context, size_t index)>& check) {
    for (size_t i = 0; i < Runs.size(); ++i) {
      SCOPED_TRACE(Runs[i].Context);
      check(Runs[i].Child->Wait(), Runs[i].Context, i);
    }
    Runs.clear();
  }

 private:
  struct TRun {
    std::unique_ptr<TChildProcess> Child;
    std::string Context;
    std::shared_ptr<void> Keep;
  };
  std::vector<TRun> Runs;
};

TTcpDeviceConfig Reading(uint32_t intervalMs = 100) {
  TTcpDeviceConfig config;
  config.Text = "+023.5C\r";
  config.IntervalMs = intervalMs;
  return config;
}

std::string TcpOption(const TTcpDevice& device) {
  return "/TCP=127.0.0.1:" + std::to_string(device.Port());
}

// ---- record files that cannot be written ----

struct RecordCase {
  const char* name;
  // Prepares the directory and gives the /file= name for the target.
  std::function<std::string(const TTempDir&, TTarget)> prepare;
  std::function<void(TProcessOptions&, TTarget)> options;
  // Checks what is left in the directory.
  std::function<void(const TTempDir&, TTarget)> check;
};

std::string OldFile(const TTempDir& dir, const std::string& name) {
  WriteFile(dir.File(name), kOldRecord);
  return name;
}

// Nothing lost: the file as it was, or with the complete new record.
void ExpectWholeRecords(const std::string& content) {
  EXPECT_TRUE(content == kOldRecord || content == kOldRecord + "23.5|") << content;
}

const RecordCase kRecordCases[] = {
    {"a full device",
     [](const TTempDir&, TTarget target) {
       return std::string(target == TTarget::Linux ? "/dev/full" : "Z:\\dev\\full");
     },
     {},
     {}},
    {"a read-only file",
     [](const TTempDir& dir, TTarget) {
       ::chmod(dir.Path().c_str(), 0777);  // the file's own permission is what refuses the record
       std::string name = OldFile(dir, "readonly.txt");
       ::chmod(dir.File(name).c_str(), 0444);
       return name;
     },
     // Wine's prefix belongs to root, so wine runs as root, and root may write any file: there
     // only nothing may be lost.
     [](TProcessOptions& options, TTarget target) { options.Unprivileged = target == TTarget::Linux; },
     [](const TTempDir& dir, TTarget target) {
       std::string content = ReadFile(dir.File("readonly.txt"));
       if (target == TTarget::Linux) {
         EXPECT_EQ(content, kOldRecord);
       } else {
         ExpectWholeRecords(content);
       }
     }},
    {"a directory",
     [](const TTempDir& dir, TTarget) {
       std::filesystem::create_directory(dir.File("records"));
       return std::string("records");
     },
     {},
     [](const TTempDir& dir, TTarget) {
       EXPECT_TRUE(std::filesystem::is_directory(dir.File("records")));
       EXPECT_TRUE(std::filesystem::is_empty(dir.File("records")));
     }},
    {"a missing folder",
     [](const TTempDir&, TTarget target) {
       return std::string(target == TTarget::Linux ? "missing/t.txt" : "missing\\t.txt");
     },
     {},
     [](const TTempDir& dir, TTarget) { EXPECT_FALSE(FileExists(dir.File("missing"))); }},
};

class FaultTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override { ULVAR_REQUIRE_TARGET(GetParam()); }
  bool OnWindows() const { return GetParam() == TTarget::Windows; }
};

TEST_P(FaultTest, ARecordThatCannotBeWrittenChangesNothingElse) {
  TTcpDevice device(Reading());
  device.Start();
  TParallelRuns runs;
  std::vector<const RecordCase*> cases;
  std::vector<std::shared_ptr<TTempDir>> dirs;
  for (const RecordCase& c : kRecordCases) {
    auto dir = std::make_shared<TTempDir>();
    std::string file = c.prepare(*dir, GetParam());
    TProcessOptions options;
    options.WorkingDirectory = dir->Path();
    options.TimeoutMs = 60000;
    if (c.options) c.options(options, GetParam());
    runs.Start(GetParam(), {TcpOption(device), "/file=" + file, kRecordFormat}, options, c.name, dir);
    cases.push_back(&c);
    dirs.push_back(dir);
  }
  runs.Finish([&](const TProcessResult& result, const std::string& context, size_t i) {
    ExpectCleanEnd(result, context);
    EXPECT_TRUE(std::regex_match(result.Output, kValueSoon)) << context << "\n" << result.Output;
    if (cases[i]->check) cases[i]->check(*dirs[i], GetParam());
  });
}

// ---- devices that vanish ----

TEST_P(FaultTest, AMeasurementEndsCleanlyWhereverTheDeviceVanishes) {
  TComPorts ports(GetParam());
  std::mt19937 random(1601);
  // Several programs starting at once under wine take seconds to open their ports, so there the
  // devices send more slowly and vanish later. A device sending nothing usable is still polled
  // when it goes, at any point of the attempts.
  std::uniform_int_distribution<uint32_t> afterMs(OnWindows() ? 1000 : 1, OnWindows() ? 6000 : 1500),
      afterLines(1, OnWindows() ? 12 : 8), duringAttemptsMs(1, 9000);
  const int count = OnWindows() ? 6 : 12;
  TParallelRuns runs;
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    TPtyDeviceConfig config;
    config.LinkPath = ports.LinkFor(3 + i);
    config.PeriodMs = OnWindows() ? 500 : 50;
    std::string point;
    if (i % 3 == 0) {
      config.DisconnectAfterMs = afterMs(random);
      point = "after " + std::to_string(config.DisconnectAfterMs) + " ms";
    } else if (i % 3 == 1) {
      config.DisconnectAfterLines = afterLines(random);
      point = "after " + std::to_string(config.DisconnectAfterLines) + " lines";
    } else {  // i % 3 == 2: random bytes, which may hold a reading by chance
      config.Mode = TPtyMode::Garbage;
      config.DisconnectAfterMs = duringAttemptsMs(random);
      point = "after " + std::to_string(config.DisconnectAfterMs) + " ms of garbage";
    }
    std::string record = "rec" + std::to_string(i) + ".txt";
    records.push_back(ports.Directory() + "/" + record);
    WriteFile(records.back(), kOldRecord);
    TProcessOptions options;
    options.WorkingDirectory = ports.Directory();
    options.Environment = ports.Environment();
    options.TimeoutMs = 60000;
    runs.Start(GetParam(), {"/COM=" + std::to_string(3 + i), "/file=" + record, kRecordFormat}, options,
               "device vanishing " + point, std::make_shared<TPtyDevice>(config));
  }
  runs.Finish([&](const TProcessResult& result, const std::string& context, size_t i) {
    ExpectMeasurementAndRecord(result, ReadFile(records[i]), context, i % 3 == 2);
  });
}

TEST_P(FaultTest, AScanEndsCleanlyWhereverItsDevicesVanish) {
  std::mt19937 random(1602);
  std::uniform_int_distribution<uint32_t> afterMs(1, 10000);
  const int scans = OnWindows() ? 1 : 3;
  const int served[] = {3, 7, 12};
  TParallelRuns runs;
  for (int s = 0; s < scans; ++s) {
    auto ports = std::make_shared<TComPorts>(GetParam());
    auto devices = std::make_shared<std::vector<std::unique_ptr<TPtyDevice>>>();
    std::string context = "scan " + std::to_string(s) + ", devices vanishing after";
    for (int com : served) {
      TPtyDeviceConfig config;
      config.LinkPath = ports->LinkFor(com);
      config.Mode = TPtyMode::Kavrine;
      config.PeriodMs = 100;
      config.DisconnectAfterMs = afterMs(random);
      context += " " + std::to_string(config.DisconnectAfterMs) + " ms";
      devices->push_back(std::make_unique<TPtyDevice>(config));
    }
    TProcessOptions options;
    options.Environment = ports->Environment();
    options.TimeoutMs = 90000;
    runs.Start(GetParam(), {"/COM"}, options, context,
               std::make_shared<std::pair<decltype(ports), decltype(devices)>>(ports, devices));
  }
  runs.Finish([&](const TProcessResult& result, const std::string& context, size_t) {
    ExpectCleanEnd(result, context);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.Output, match,
                                 std::regex("Port scan\r\n\\.{20}\r\n((?:COM\\d+\t23\\.5 C\r\n)*)")))
        << context << "\n"
        << result.Output;
    // Only ports that had a device, each once, in ascending order.
    std::string lines = match[1];
    std::regex port("COM(\\d+)\t");
    int last = -1;
    for (auto it = std::sregex_iterator(lines.begin(), lines.end(), port); it != std::sregex_iterator();
         ++it) {
      int com = std::stoi((*it)[1]);
      EXPECT_TRUE(std::find(std::begin(served), std::end(served), com) != std::end(served))
          << context << ": COM" << com;
      EXPECT_GT(com, last) << context;
      last = com;
    }
  });
}

// ---- TCP peers that reset ----

TEST_P(FaultTest, AMeasurementEndsCleanlyWhereverTheTcpPeerResets) {
  TTempDir dir;
  std::mt19937 random(1603);
  // The line is 8 bytes: a reset before, within or after the first lines, or after a while.
  std::uniform_int_distribution<uint64_t> afterBytes(1, 24);
  std::uniform_int_distribution<uint32_t> afterMs(OnWindows() ? 1000 : 1, OnWindows() ? 6000 : 1500),
      duringAttemptsMs(1, 9000);
  const int count = OnWindows() ? 6 : 12;
  TParallelRuns runs;
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    TTcpDeviceConfig config = Reading(50);
    config.Reset = true;
    std::string point;
    if (i % 3 == 0) {
      config.CloseAfterBytes = afterBytes(random);
      point = "after " + std::to_string(config.CloseAfterBytes) + " bytes";
    } else if (i % 3 == 1) {
      config.CloseAfterMs = afterMs(random);
      point = "after " + std::to_string(config.CloseAfterMs) + " ms";
    } else {  // i % 3 == 2: random bytes, so the program is usually still trying when the peer goes
      // (and again on each reconnection).
      config.Output = TTcpDeviceConfig::TOutput::Garbage;
      config.CloseAfterMs = duringAttemptsMs(random);
      point = "after " + std::to_string(config.CloseAfterMs) + " ms of garbage";
    }
    auto device = std::make_shared<TTcpDevice>(config);
    device->Start();
    std::string record = "rec" + std::to_string(i) + ".txt";
    records.push_back(dir.File(record));
    WriteFile(records.back(), kOldRecord);
    TProcessOptions options;
    options.WorkingDirectory = dir.Path();
    options.TimeoutMs = 60000;
    runs.Start(GetParam(), {TcpOption(*device), "/file=" + record, kRecordFormat}, options,
               "peer resetting " + point, device);
  }
  runs.Finish([&](const TProcessResult& result, const std::string& context, size_t i) {
    ExpectMeasurementAndRecord(result, ReadFile(records[i]), context, i % 3 == 2);
  });
}

// ---- a USB converter whose library answers its I/O error ----

TEST_P(FaultTest, AMeasurementEndsCleanlyWhicheverLibraryCallAnswersAnIoError) {
  const std::string converter = "device A1B2C3\ntext +023.5C\\r\nperiod 200\n";
  const std::vector<std::string> args = {"/USB=A1B2C3", "/file=rec.txt", kRecordFormat};
  auto optionsFor = [](const TStubConverter& stub) {
    TProcessOptions options;
    options.WorkingDirectory = stub.Directory();
    options.Environment = stub.Environment();
    options.TimeoutMs = 60000;
    return options;
  };
  // The library's calls in a measurement that goes well, each entry point with the number of its
  // earlier calls: the call positions.
  std::vector<std::pair<std::string, int>> positions;
  {
    TStubConverter reference(GetParam(), converter);
    TProcessResult result = RunUlvar(GetParam(), args, optionsFor(reference));
    ExpectCleanEnd(result, "reference");
    ASSERT_TRUE(std::regex_match(result.Output, kValueSoon)) << result.Output;
    std::map<std::string, int> calls;
    std::istringstream log(reference.Log());
    for (std::string line; std::getline(log, line);) {
      std::string entry = line.substr(0, line.find(' '));
      positions.emplace_back(entry, calls[entry]++);
    }
    ASSERT_FALSE(positions.empty());
  }
  // From each position on, that entry point answers 4.
  TParallelRuns runs;
  std::vector<std::string> records;
  for (const auto& [entry, earlier] : positions) {
    auto stub = std::make_shared<TStubConverter>(
        GetParam(), converter + "fail " + entry + " 4 after " + std::to_string(earlier) + "\n");
    records.push_back(stub->File("rec.txt"));
    WriteFile(records.back(), kOldRecord);
    runs.Start(GetParam(), args, optionsFor(*stub),
               entry + " answering 4 from its call " + std::to_string(earlier + 1) + " on", stub);
  }
  runs.Finish([&](const TProcessResult& result, const std::string& context, size_t i) {
    ExpectMeasurementAndRecord(result, ReadFile(records[i]), context, false);
  });
}

INSTANTIATE_TEST_SUITE_P(Targets, FaultTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
