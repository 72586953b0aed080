// What `mtx status` says is in a drive (the commands that follow are in tape_run_test).
#include "tape_device.h"

#include <gtest/gtest.h>

namespace {

const char* kStatus =
    "  Storage Changer /dev/sg1:2 Drives, 8 Slots ( 1 Import/Export )\n"
    "Data Transfer Element 0:Full (Storage Element 3 Loaded):VolumeTag = A00003\n"
    "Data Transfer Element 1:Empty\n"
    "      Storage Element 1:Full :VolumeTag=A00001\n"
    "      Storage Element 3:Empty\n"
    "      Storage Element 10 IMPORT/EXPORT:Empty\n";

TEST(Changer, LoadedSlot) {
  EXPECT_EQ(tape::loaded_slot(kStatus, 0), 3);
  EXPECT_EQ(tape::loaded_slot(kStatus, 1), 0);
  EXPECT_EQ(tape::loaded_slot(kStatus, 2), -1);
  EXPECT_EQ(tape::loaded_slot("Data Transfer Element 10:Full (Storage Element 7 Loaded)\n", 0), -1);
  EXPECT_EQ(tape::loaded_slot("Data Transfer Element 0:Full (Storage Element 12 Loaded)\n", 0), 12);
  EXPECT_EQ(tape::loaded_slot("Data Transfer Element 0:Full\n", 0), -1);  // no slot to put it back in
  EXPECT_EQ(tape::loaded_slot("", 0), -1);
}

}  // namespace
