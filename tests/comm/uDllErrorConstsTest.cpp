/*
 * Checks the ResultCodes table of error codes and messages. Its order and content are compared
 * with a second copy written out here, and its numbering rules are checked.
 */
#include "comm/uDllErrorConsts.h"

#include <gtest/gtest.h>

#include <set>

namespace ulvar {
namespace {

TEST(ResultCodesTest, HoldTheTwentyThreeEntriesInOrder) {
  // Written out again on purpose: a slip in either copy shows.
  const TResultCode expected[] = {
      {0x20000001, "Undefined error."},
      {0x20000002, "Exception raised."},
      {0x20000003, "API Error."},
      {0x20000004, "Need more buffer size."},
      {0x20000005, "Invalid handle."},
      {0x20000006, "Bad parameters in connection string."},
      {0x20000007, "Index out of band."},
      {0x20000008, "Required data not available."},
      {0x20000009, "Invalid parameters."},
      {0x20000010, "Device is not available."},
      {0x20000011, "No response from device."},
      {0x20000012, "Connection failure."},
      {0x20000013, "Not supported."},
      {0x20000014, "Action not successfull."},
      {0x20000015, "Required dynamic library missing."},
      {0x20000016, "Undefined critical error."},
      {0x20000000, "FTD Dll was not correctly loaded."},
      {0x20000065, "FTD error - Invalid handle."},
      {0x20000066, "FTD error - Device not found."},
      {0x20000067, "FTD error - Device not opened."},
      {0x20000068, "FTD error - IO Error."},
      {0x20000069, "FTD error - Insufficient resources."},
      {0x2000006A, "FTD error - Invalid parameter."},
  };
  // Sizes are compared first, so the loop cannot index past the expected array.
  ASSERT_EQ(ResultCodes.size(), std::size(expected));
  for (size_t i = 0; i < ResultCodes.size(); ++i) {
    // Failure messages give 1-based entry numbers to match the table as written.
    EXPECT_EQ(ResultCodes[i].Code, expected[i].Code) << "entry " << i + 1;
    EXPECT_EQ(ResultCodes[i].Message, expected[i].Message) << "entry " << i + 1;
  }
}

// Index 16 holds 0x20000000, so the D2XX run starts at index 17. For example, status 1 at index 17
// must be 0x20000065 and status 6 at index 22 must be 0x2000006A.
TEST(ResultCodesTest, FollowTheNumberingRules) {
  // Entry 10 goes on at 0x20000010: 0x2000000A to 0x2000000F are never used.
  EXPECT_EQ(ResultCodes[9].Code, 0x20000010);
  // Inserting every code into a set catches any code used twice, since a repeat makes insert
  // return false.
  std::set<int32_t> codes;
  for (const TResultCode& entry : ResultCodes) {
    EXPECT_TRUE(codes.insert(entry.Code).second) << std::hex << entry.Code << " occurs twice";
    // Each code is also checked against the gap left after 0x20000009.
    EXPECT_FALSE(entry.Code >= 0x2000000A && entry.Code <= 0x2000000F) << std::hex << entry.Code;
  }
  // The D2XX codes are 0x20000064 plus the library's status 1 to 6.
  for (int32_t status = 1; status <= 6; ++status)
    EXPECT_EQ(ResultCodes[16 + status].Code, 0x20000064 + status);
}

}  // namespace
}  // namespace ulvar
