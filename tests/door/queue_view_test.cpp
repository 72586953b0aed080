// The queue view over a small slot type: push up to full, remove at every place, compact
// by every mask of three, clear; both counters checked after each.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "queue_view.h"

namespace {

struct test_slot {
  char name[8];
  int volume;  // a second field, to see that slots move whole
};

struct test_queue {
  test_slot slots[3]{};
  int16_t count = 0;
  int16_t last = 0;
  queue_view<test_slot, 3> view() { return {slots, count, last}; }

  // A queue holding the given names, each with volume 10 times its place.
  explicit test_queue(const std::vector<std::string>& names = {}) {
    for (const std::string& n : names)
      view().push([&](int slot) {
        std::snprintf(slots[slot].name, sizeof slots[slot].name, "%s", n.c_str());
        slots[slot].volume = 10 * (slot + 1);
      });
  }
  // The queued slots as "NAME/volume".
  std::vector<std::string> contents() {
    std::vector<std::string> out;
    for (int i = 0; i < view().size(); ++i) out.push_back(std::string(slots[i].name) + "/" + std::to_string(slots[i].volume));
    return out;
  }
};

using list = std::vector<std::string>;

TEST(QueueView, PushRaisesTheSlotCounterFirstAndRefusesWhenFull) {
  test_queue q;
  for (int n = 1; n <= 4; ++n) {
    bool called = false;
    bool pushed = q.view().push([&](int slot) {
      called = true;
      EXPECT_EQ(slot, n - 1);
      EXPECT_EQ(q.last, n) << "the slot counter names the slot being filled";
      EXPECT_EQ(q.count, n - 1) << "the count follows once the slot is filled";
      q.slots[slot].volume = n;
    });
    EXPECT_EQ(pushed, n <= 3) << "push " << n;
    EXPECT_EQ(called, n <= 3) << "push " << n;
    int16_t want = static_cast<int16_t>(n <= 3 ? n : 3);
    EXPECT_EQ(q.count, want);
    EXPECT_EQ(q.last, want);
    EXPECT_EQ(q.view().full(), n >= 3);
  }
  EXPECT_EQ(q.slots[2].volume, 3);
}

TEST(QueueView, RemoveMovesTheLaterSlotsDownWhole) {
  struct remove_case {
    list before;
    int index;
    list after;
  };
  const remove_case cases[] = {
      {{"A", "B", "C"}, 0, {"B/20", "C/30"}},
      {{"A", "B", "C"}, 1, {"A/10", "C/30"}},
      {{"A", "B", "C"}, 2, {"A/10", "B/20"}},
      {{"A", "B"}, 0, {"B/20"}},
      {{"A"}, 0, {}},
      {{"A", "B"}, 2, {"A/10", "B/20"}},   // a slot not in use: nothing
      {{"A", "B"}, -1, {"A/10", "B/20"}},
      {{}, 0, {}},
  };
  for (const auto& c : cases) {
    test_queue q(c.before);
    q.view().remove(c.index);
    EXPECT_EQ(q.contents(), c.after) << c.before.size() << " files, removing " << c.index;
    EXPECT_EQ(q.count, static_cast<int16_t>(c.after.size()));
    EXPECT_EQ(q.last, q.count);
  }
}

TEST(QueueView, CompactKeepsWhatEveryMaskOfThreeKeepsInOrder) {
  const list all = {"A/10", "B/20", "C/30"};
  for (unsigned mask = 0; mask < 8; ++mask) {
    test_queue q({"A", "B", "C"});
    q.view().compact(mask);
    list want;
    for (int i = 0; i < 3; ++i)
      if (mask & (1u << i)) want.push_back(all[static_cast<std::size_t>(i)]);
    EXPECT_EQ(q.contents(), want) << "mask " << mask;
    EXPECT_EQ(q.count, static_cast<int16_t>(want.size())) << "mask " << mask;
    EXPECT_EQ(q.last, q.count) << "mask " << mask;
  }
  // A mask bit above the count keeps nothing that is not queued.
  test_queue two({"A", "B"});
  two.view().compact(0b110u);
  EXPECT_EQ(two.contents(), list{"B/20"});
}

TEST(QueueView, CompactAsksAboutEachSlotBeforeAnythingMovesIntoIt) {
  test_queue q({"A", "B", "C"});
  auto view = q.view();
  std::vector<std::string> asked;
  view.compact([&](int i) {
    asked.push_back(view[i].name);
    return view[i].volume != 10;  // drop A, which the later slots then move over
  });
  EXPECT_EQ(asked, (list{"A", "B", "C"}));
  EXPECT_EQ(q.contents(), (list{"B/20", "C/30"}));
}

TEST(QueueView, ClearEmptiesBothCountersAndLeavesTheTexts) {
  test_queue q({"A", "B", "C"});
  q.view().clear();
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(q.last, 0);
  EXPECT_TRUE(q.view().empty());
  EXPECT_STREQ(q.slots[0].name, "A");
  q.view().push([&](int slot) { q.slots[slot].name[0] = 'Z'; });
  EXPECT_EQ(q.contents(), list{"Z/10"});
}

}  // namespace
