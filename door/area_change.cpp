// Choosing the current file area: the areas open to the caller two to a row, then a
// number typed by the caller and tested against the configuration itself, so an area that
// was not listed gets the refusal that explains why.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "door.h"
#include "doorkit/opendoor.h"

namespace {

constexpr const char* kNotInUse = "AREA NOT IN USE";
constexpr int kPerRow = 2;
constexpr int kPerPause = 34;

void refuse(const char* message) {
  od_printf("%s", message);
  od_printf("@\x0F\n\r  Any Key To Continue [@\x0C\xFE@\x0F]");
  od_get_key(true);
}

}  // namespace

bool area_in_use(int index) { return ::strcasecmp(file.area_name[index], kNotInUse) != 0; }

bool area_available(int index) {
  return area_in_use(index) && file.area_sec[index] <= users_sec;
}

void area_change() {
  od_clr_scr();
  od_printf("@\x0A\n\r AVAILABLE FILE AREAS :\n\r\n\r");
  int row = 0;
  int page = 1;
  for (int i = 0; i < kAreaCount; ++i) {
    if (area_available(i)) {
      od_printf("@\x0E%3d @\x0B%-34.34s ", i + 1, file.area_name[i]);
      ++row;
      ++page;
    }
    if (row == kPerRow) {
      od_printf("\n\r");
      row = 0;
    }
    if (page == kPerPause + 1) {
      od_printf("@\x0F\n\r Any Key To Continue [@\x0C\xFE@\x0F]");
      od_get_key(true);
      od_printf("\n\r");
      page = 1;
    }
  }
  od_printf("@\x0F\n\r\n\r CHOOSE AREA: ");
  char input[4] = {};
  od_input_str(input, 3, '0', '9');
  int index = std::atoi(input) - 1;
  if (index < 0 || index >= kAreaCount || !area_in_use(index)) {
    refuse("@\x0C\n\r  File Area Does Not Exist!\n\r");
    return;
  }
  if (file.area_sec[index] > users_sec) {
    refuse("@\x0C\n\r  Security Level Too Low To Access That Area!\n\r");
    return;
  }
  selected = 1;
  areanum = static_cast<int16_t>(index);
}
