// One view over a queue: its slot array, its count (que, Dque) and its slot counter
// (file_que, Dfile_que). Every change of a queue goes through it, so the two counters stay
// equal and slots 1 to the count hold the queued files in the order they came, with no gap.
// The view owns nothing; it is made afresh wherever a queue is used (globals.h).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

template <typename Slot, std::size_t N>
class queue_view {
 public:
  queue_view(Slot (&slots)[N], int16_t& count, int16_t& last) : slots_(slots), count_(count), last_(last) {}

  static constexpr int capacity() { return static_cast<int>(N); }
  int size() const { return count_ < 0 ? 0 : count_ > capacity() ? capacity() : count_; }
  bool empty() const { return size() == 0; }
  bool full() const { return size() == capacity(); }
  Slot& operator[](int index) { return slots_[index]; }  // 0-based: slot 1 is [0]
  const Slot& operator[](int index) const { return slots_[index]; }

  // Fills the next slot. As the door has always counted, the slot counter is raised first
  // and its new value names the slot; fill(index) writes slot index (0-based) and may show
  // and wait; the count follows when it returns. False, with nothing changed, when full.
  template <std::invocable<int> Fill>
  bool push(Fill&& fill) {
    if (full()) return false;
    last_ = static_cast<int16_t>(size() + 1);
    fill(last_ - 1);
    count_ = last_;
    return true;
  }

  // Takes slot index (0-based) out; the later slots move down one place with all their
  // fields. The slot that falls out of use keeps its old text, which nothing reads.
  void remove(int index) {
    if (index < 0 || index >= size()) return;
    for (int i = index; i + 1 < size(); ++i) slots_[i] = slots_[i + 1];
    set_size(size() - 1);
  }

  // Keeps, in their order, the slots for which keep(index) holds, and drops the rest, as
  // after a restore or a download only the files that went through stay. keep is asked
  // about each slot in order, before anything moves into it.
  template <std::predicate<int> Keep>
  void compact(Keep keep) {
    int kept = 0;
    for (int i = 0, n = size(); i < n; ++i) {
      if (!keep(i)) continue;
      if (kept != i) slots_[kept] = slots_[i];
      ++kept;
    }
    set_size(kept);
  }
  // The same with a mask: bit 0 keeps slot 1, bit 1 slot 2, and so on.
  void compact(unsigned mask) {
    compact([mask](int i) { return ((mask >> i) & 1u) != 0; });
  }

  void clear() { set_size(0); }

 private:
  void set_size(int n) { count_ = last_ = static_cast<int16_t>(n); }

  Slot (&slots_)[N];
  int16_t& count_;
  int16_t& last_;
};
