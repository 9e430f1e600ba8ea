// The output block that every platform writes through, run on the fake:
// what a terminal and what a file or pipe get, and when the lines held for
// a file or pipe go out, alone and in a walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/outblock.h"
#include "platform/platform.h"
#include "scanner/scanstate.h"
#include "scanner/walk.h"
#include "tests/fake_platform.h"

namespace {

// Lines as they go out, each with its CR LF.
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The fake as a file or pipe.
class BlockTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeReset();
    outblock::g_immediate = false;
  }
  // Lines that fill the block exactly.
  const std::string quarter_ = std::string(outblock::kBlockSize / 4 - 2, 'q');
};

TEST_F(BlockTest, FileOrPipeGetsWholeBlocksInOrder) {
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(WriteLine(quarter_));
  EXPECT_TRUE(Fake.Output.empty());
  // The line that no longer fits sends the block and starts the next one.
  EXPECT_TRUE(WriteLine("next"));
  EXPECT_EQ(Fake.WrittenOut, (std::vector<size_t>{outblock::kBlockSize}));
  // A line longer than the block goes out alone, after what is held.
  const std::string big(outblock::kBlockSize + 1, 'b');
  EXPECT_TRUE(WriteLine(big));
  EXPECT_TRUE(WriteLine("after"));
  EXPECT_EQ(Fake.Output, Text({quarter_, quarter_, quarter_, quarter_, "next", big}));
  EXPECT_EQ(Fake.WrittenOut.size(), 3u);
  WritePending(OutputMoment::NewSecond);
  EXPECT_EQ(Fake.Output, Text({quarter_, quarter_, quarter_, quarter_, "next", big, "after"}));
  EXPECT_FALSE(Fake.OutputLocked);
}

TEST_F(BlockTest, TerminalGetsEachLineAtOnce) {
  outblock::g_immediate = true;
  const std::string big(outblock::kBlockSize + 1, 'b');
  for (const std::string& line : {std::string("Scanning..."), std::string(), big}) {
    const std::string before = Fake.Output;
    EXPECT_TRUE(WriteLine(line));
    EXPECT_EQ(Fake.Output, before + line + "\r\n");
  }
  EXPECT_EQ(Fake.WrittenOut.size(), 3u);
}

TEST_F(BlockTest, AFailedWriteIsReportedOnceAndItsLinesAreDropped) {
  // A terminal: the line whose write fails reports it, the next does not.
  outblock::g_immediate = true;
  FakeFailAt(FakeCall::Write, 1);
  EXPECT_FALSE(WriteLine("lost"));
  EXPECT_TRUE(WriteLine("kept"));
  EXPECT_EQ(Fake.Output, Text({"kept"}));

  // A pipe: the line that sends a full block reports that block's failure;
  // the block is not sent again with the lines after it.
  FakeReset();
  outblock::g_immediate = false;
  FakeFailAt(FakeCall::Write, 1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(WriteLine(quarter_));
  EXPECT_FALSE(WriteLine("next"));
  WritePending(OutputMoment::NewSecond);
  EXPECT_EQ(Fake.Output, Text({"next"}));
}

struct WaitCase {
  int64_t FirstMs;  // when the first line was held
  int64_t NowMs;    // when the walk reaches the moment
  OutputMoment Moment;
  bool GoesOut;
};

TEST_F(BlockTest, HeldLinesGoOutAtTheMomentsTheRulesName) {
  // Nothing held: no moment writes anything.
  WritePending(OutputMoment::NewSecond);
  WritePending(OutputMoment::BeforeListing);
  EXPECT_TRUE(Fake.WrittenOut.empty());

  const int64_t kWrap = int64_t{1} << 32;  // where the cheap clock wraps
  const std::vector<WaitCase> cases = {
      {5000, 5000, OutputMoment::NewSecond, true},
      {5000, 5000, OutputMoment::BeforeListing, false},
      {5000, 6000, OutputMoment::BeforeListing, false},  // a second is not more
      {5000, 6001, OutputMoment::BeforeListing, true},
      {5000, 15000, OutputMoment::BeforeListing, true},
      {kWrap - 400, kWrap + 600, OutputMoment::BeforeListing, false},
      {kWrap - 400, kWrap + 601, OutputMoment::BeforeListing, true},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.FirstMs) + " to " + std::to_string(c.NowMs));
    SetUp();
    Fake.ClockMs = c.FirstMs;
    EXPECT_TRUE(WriteLine("first"));
    // A later line does not make the block younger.
    Fake.ClockMs = c.NowMs - 1;
    EXPECT_TRUE(WriteLine("second"));
    Fake.ClockMs = c.NowMs;
    WritePending(c.Moment);
    EXPECT_EQ(Fake.Output, c.GoesOut ? Text({"first", "second"}) : "");
    EXPECT_FALSE(Fake.OutputLocked);
  }

  // Once the block went out, the next line's wait starts afresh.
  SetUp();
  Fake.ClockMs = 1000;
  EXPECT_TRUE(WriteLine("one"));
  Fake.ClockMs = 2500;
  WritePending(OutputMoment::BeforeListing);
  EXPECT_TRUE(WriteLine("two"));
  Fake.ClockMs = 3000;
  WritePending(OutputMoment::BeforeListing);
  EXPECT_EQ(Fake.Output, Text({"one"}));
}

TEST_F(BlockTest, TheLastLineFollowsEverythingHeld) {
  // It joins the block when it fits: one write.
  EXPECT_TRUE(WriteLine("one"));
  EXPECT_TRUE(WriteLine("two"));
  outblock::LastLine(kOutOfMemoryLine);
  EXPECT_EQ(Fake.Output, Text({"one", "two", kOutOfMemoryLine}));
  EXPECT_EQ(Fake.WrittenOut.size(), 1u);
  // It leaves the lock taken, so that nothing can follow it.
  EXPECT_TRUE(Fake.OutputLocked);

  // Otherwise the block goes first, then the line.
  SetUp();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(WriteLine(quarter_));
  outblock::LastLine(kOutOfMemoryLine);
  EXPECT_EQ(Fake.Output, Text({quarter_, quarter_, quarter_, quarter_, kOutOfMemoryLine}));
}

// When a walk has its held lines written out: at the title's new second, and
// before a listing once the oldest held line has waited more than a second.
class OutputTest : public testing::Test {
 protected:
  // T: d1 and d2 (directories); T\d1: f1; T\d2: f2.
  void SetUp() override {
    FakeReset();
    outblock::g_immediate = false;
    FakeAdd("C:\\T", 16);
    FakeAdd("C:\\T\\d1", 16);
    FakeAdd("C:\\T\\d2", 16);
    FakeAdd("C:\\T\\d1\\f1", 0);
    FakeAdd("C:\\T\\d2\\f2", 0);
  }
  // Where the output stands just after the directory line of path.
  static size_t After(const std::string& path) {
    const size_t at = Fake.Output.find("+ " + path + " ");
    EXPECT_NE(at, std::string::npos) << path;
    return at == std::string::npos ? 0 : Fake.Output.find("\r\n", at) + 2;
  }
  ScanState state;
};

TEST_F(OutputTest, TheTitlesNewSecondWritesOutEveryLineFormedSoFar) {
  // Readings: the start, the first title (before and after), f1 in the same
  // second, f2 in the next one (before and after).
  Fake.ClockScript = {1000, 1000, 1000, 1500, 2100, 2100};
  Walk("C:\\T", true, &state);
  // The run's first title is no new second and writes nothing out.
  EXPECT_EQ(Fake.WrittenOut, (std::vector<size_t>{After("C:\\T\\d1")}));
}

TEST_F(OutputTest, AListingOpensOnlyAfterLinesThatWaitedASecondWentOut) {
  // f1 is read ten seconds on: the same units digit, so the title stays,
  // but the lines of T and d1 have waited long before d2 is listed.
  Fake.ClockScript = {1000, 1000, 1000, 11000};
  Walk("C:\\T", true, &state);
  EXPECT_EQ(Fake.WrittenOut, (std::vector<size_t>{After("C:\\T\\d1")}));
  EXPECT_EQ(Fake.Titles.size(), 1u);
}

TEST_F(OutputTest, LinesYoungerThanASecondWaitForTheBlock) {
  Fake.ClockScript = {1000, 1000, 1000, 1400, 1900};
  Walk("C:\\T", true, &state);
  EXPECT_TRUE(Fake.WrittenOut.empty());
}

}  // namespace
