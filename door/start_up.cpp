// The door's run: take the caller over from the BBS, load DORIZAVU.DAT, show the title,
// have an area chosen, run the main menu until Q, and hand the caller back with code 12.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "door.h"
#include "host_printable.h"
#include "doorkit/opendoor.h"
#include "proper_name.h"
#include "sysop_lines.h"
#include "program_options.h"

namespace {

constexpr int kExitCode = 12;
constexpr unsigned kConfigMessagePause = 3500;
constexpr unsigned kGoodbyePause = 4000;
constexpr const char* kHelpText2 = "VELK TAPE 2.00 - tape restore and transfer door";

const char* const kGoodbyeLines[8] = {
    "@\x0B\n\r\n\r VELK TAPE 2.00, the tape restore door",
    "@\x07\n\r Files kept on tape, brought back for callers",
    "@\x07\n\r Restores through TAPE, transfers through DSZ",
    "@\x07\n\r Rebuilt for Linux BBS software in C++",
    "@\x08\n\r",
    "@\x07\n\r Thank you for calling, and come back soon",
    "@\x08\n\r",
    "@\x0E\n\r Good bye!\n\r",
};

// The configuration could not be used: tell the caller, pause, and go back to the BBS.
[[noreturn]] void refuse_configuration(const velk_result& result) {
  od_clr_scr();
  switch (result.status) {
    case velk_status::missing:
      od_printf("@\x0C\n\rFatal Error!\n\r@\x0F" "DORIZAVU.DAT File Not Found!");
      od_printf("@\x0E\n\rYou Must Run VELKCFG.EXE First!");
      break;
    case velk_status::wrong_size:
      od_printf("@\x0C\n\rFatal Error!\n\r@\x0F" "DORIZAVU.DAT File Is Damaged! It Holds %llu Bytes, Not %zu.",
                static_cast<unsigned long long>(result.size), kConfigRecordSize);
      od_printf("@\x0E\n\rRestore It From A Backup Or Remove It And Run VELKCFG.EXE!");
      break;
    default:
      od_printf("@\x0C\n\rFatal Error!\n\r@\x0F" "DORIZAVU.DAT File Cannot Be Read! (%s)",
                result.reason.c_str());
      od_printf("@\x0E\n\rCheck The File's Permissions And Run VELKCFG.EXE!");
      break;
  }
  od_sleep(kConfigMessagePause);
  od_exit(kExitCode, false);
}

void goodbye() {
  od_clr_scr();
  od_printf("@\x0F\n\r\n\rReturning To %s", od_control.system_name);
  for (const char* line : kGoodbyeLines) od_printf("%s", line);
  if (UpdateLog == 1) UpdateLogOff();
  od_sleep(kGoodbyePause);
  od_exit(kExitCode, false);
}

}  // namespace

// Closes every stream the door may hold open; the kit calls it whoever ends the call.
void save_file() {
  listing.close();
}

namespace {

// A caller whom no area admits can only wait at the area list for the kit's limits; the
// caller's screens say no more than that, so the sysop hears why, once.
void tell_sysop_when_no_area_admits() {
  for (int i = 0; i < kAreaCount; ++i)
    if (area_available(i)) return;
  std::string text = "the caller " + std::string(UserName) + " has security level " + std::to_string(users_sec) +
                     ", and no area in " + velk_file_path() +
                     " admits it (none is in use, or each needs a higher level); the caller can only wait at the "
                     "empty area list until the call ends. Lower an area's Access Security Level with velkcfg, "
                     "or give the caller a higher level on the BBS.";
  od_sysop_message(text.c_str());
}

}  // namespace

void load_configuration() {
  velk_result result = read_velk_file(file, velk_file_path());
  if (!result.ok()) refuse_configuration(result);
  end_text_fields(file);
}

namespace {

constexpr const char* kUsage = "usage: velkt200 [DROPDIR]  (velkt200 --help, velkt200(1))";
constexpr const char* kHelp =
    "usage: velkt200 [DROPDIR]\n"
    "The VELK TAPE door. A BBS runs it for each caller, in the folder that holds DORIZAVU.DAT\n"
    "(see velkcfg), with DROPDIR the folder of the caller's drop file (DOOR32.SYS, DOOR.SYS,\n"
    "DORINFOn.DEF, CHAIN.TXT, CALLINFO.BBS or SFDOORS.DAT) or the drop file itself; without\n"
    "DROPDIR the working folder is searched.\n"
    "\n"
    "  --help     show this text and leave\n"
    "  --version  show the version and leave\n"
    "\n"
    "Settings, from the environment (velkt200(1) and the sysop's guide tell each):\n"
    "  VELK_DRIVE_X              the host folder of DOS drive X (else drive_x here)\n"
    "  VELK_CHILD_LOG            the file for TAPE's and dsz's lines, and the door's own on a remote call\n"
    "  VELK_TAPE_VOLUMES         the volume table TAPE reads\n"
    "  VELK_TAPE_LOCK_DIR        the folder of the tape drives' locks, the same for every node\n"
    "  VELK_RESTORE_REQUESTS     1: outside the restore hours, keep the queue for TAPE REQUESTS\n"
    "  VELK_RESTORE_REQUESTS_DIR the requests' folder (else REQUESTS in the log's folder)\n"
    "  VELK_TELNET, VELK_UTF8, VELK_BAUD, VELK_NODE, VELK_BBS_NAME, VELK_TOOLS_DIR\n"
    "\n"
    "Exit status 12 when the caller quits; velkt200(1) tells the others.\n";

// Words beginning with "--" are options, since no drop-file path begins so; any other word
// is the drop file's folder or the drop file, as the BBS passes it. The status to leave
// with, or -1 to take the call.
int answer_options(int argc, char** argv) {
  option_answer a = answer_help_or_version(argc, argv, "velkt200", kHelp);
  if (a.answered) return 0;
  if (a.unknown.empty()) return -1;
  std::fprintf(stderr,
               "velkt200: unknown option \"%s\"; give the door the folder of the drop file (or the drop file), "
               "or --help or --version\n%s\n",
               host::printable(a.unknown).c_str(), kUsage);
  return kOdExitNoDropFile;  // a wrong argument, as one that leads to no drop file
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = answer_options(argc, argv); status >= 0) return status;
  if (argc > 1) {
    std::strncpy(od_control.info_path, argv[1], 59);
    od_control.info_path[59] = '\0';
    od_control.info_path_whole = argv[1];
  }
  od_init();
  start_sysop_lines();
  od_control.od_before_exit = save_file;
  set_text(od_control.od_help_text2, kHelpText2);
  od_control.od_inactivity = 600;
  users_sec = od_control.user_security;
  upper_case(od_control.user_name);
  set_text(UserName, od_control.user_name);

  load_configuration();
  DSZ = flag_on(file.use_dsz) ? 1 : 0;
  UpdateLog = flag_on(file.write_log) ? 1 : 0;

  tell_sysop_when_no_area_admits();

  od_set_statusline(10);
  IntroScreen();
  tell_restore_requests();
  od_set_statusline(1);
  while (selected == 0) area_change();
  if (UpdateLog == 1) UpdateLogOn();

  for (;;) {
    od_clear_keybuffer();
    menu();
    if (!dispatch_key(od_get_key(true))) break;
  }
  goodbye();
}
