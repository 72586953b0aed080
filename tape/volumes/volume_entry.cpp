/*
 * Maps member kinds to names and back through one table, so both directions agree; a kind without
 * a row reads as "other".
 */
#include "volume_entry.h"

namespace tape {

namespace {

struct kind_name {
  member_kind kind;
  const char* name;
};
constexpr kind_name kKindNames[] = {
    {member_kind::file, "file"},     {member_kind::hardlink, "hardlink"}, {member_kind::symlink, "symlink"},
    {member_kind::folder, "folder"}, {member_kind::device, "device"},     {member_kind::fifo, "fifo"},
    {member_kind::other, "other"},
};

}  // namespace

const char* member_kind_name(member_kind k) {
  for (const auto& row : kKindNames)
    if (row.kind == k) return row.name;
  return "other";
}

// The match is exact, case included: "File" or an empty name gives member_kind::other, not an
// error.
member_kind member_kind_named(std::string_view name) {
  for (const auto& row : kKindNames)
    if (name == row.name) return row.kind;
  return member_kind::other;
}

}  // namespace tape
