/*
 * Turns fixed tables of products into complete file areas: listing text, file bytes, dates and
 * sizes, the same on every run. demo_areas walks the area plans in order, numbers the tape
 * volumes, and sets an area's title and volume before anything else, since the listing head and
 * the file texts both quote them. add_product then appends one product at a time to that area, so
 * table order is listing order. For each release it works out a date and a size, writes a readme
 * from the history so far, and packs it with archive_bytes when the file is a .ZIP.
 */
#include "demo_catalogue.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace demo {

namespace {

// One program or text, in each of its releases: base + suffix is the file name, so a
// base of six letters leaves room for two digits. Suffix "11" reads as v1.1; with
// issues, "07" reads as Issue 7. A product with a section starts a new part of the listing.
struct product {
  // Set on the first product of a part only; the rows after it belong to the same part until the
  // next heading. Moving such a row moves the heading with it.
  const char* section;   // heading of a new part of the listing, or nullptr
  const char* base;
  const char* ext;
  const char* title;
  const char* blurb;
  const char* suffixes;  // blank-separated; "" for one release without a number
  unsigned kb;           // listed size of the first release, in thousands of bytes
  // Counted from 1900, as std::tm counts: 91 is 1991. The month arithmetic in add_product and the
  // printed two-digit year both start from this form.
  int year;              // year of the first release; each later one a year on
  // A line that starts with "| " keeps its bar in the listing, while readme takes the bar and the
  // blank off. Two characters are removed there, so the blank after the bar is part of the form.
  const char* more;      // continuation lines under the newest release, '\n' between them
  // When true, each suffix must be a number, because release_label and add_product pass it to
  // std::stoi, which throws on text without digits. The number then sets the month as well as the
  // label.
  bool issues = false;
};

// Suffixes run from oldest to newest, and a release's year follows its place in the row, not its
// version number. STARFL has "10 11 20" from 91, so v1.0 falls in 1991, v1.1 in 1992 and v2.0 in
// 1993.
const product kGames[] = {
    {"Arcade", "STARFL", ".ZIP", "Starfall", "VGA shooter: defend the colonies from a rain of stars, SHAREWARE", "10 11 20", 245, 91,
     "VGA, SoundBlaster or AdLib, joystick\nShareware: register for 30 more waves"},
    {nullptr, "TUNNEL", ".ZIP", "Tunnel Rat", "maze crawler, 40 levels and an editor", "12 15", 133, 90, nullptr},
    {nullptr, "PINBL", ".ZIP", "Pinball Midnight", "four VGA tables, tilt and multiball", "10 20 21", 512, 92,
     "Needs a 386 and 2 MB of memory"},
    {nullptr, "TETRA", ".ZIP", "Tetra Blocks", "falling blocks with a two-player mode, SHAREWARE", "10 11 12 20", 58, 89, nullptr},
    {nullptr, "RACER", ".ZIP", "Street Racer", "top-down racing, split screen for two", "10 12", 388, 93, nullptr},
    {nullptr, "MINES", ".ZIP", "Mine Sweep 3D", "the mine field game on a cube", "10 11", 41, 92, nullptr},
    {nullptr, "GALAXY", ".ZIP", "Galaxy Raiders", "shoot the raiders before they land", "10 11 20", 176, 90, nullptr},
    {nullptr, "SPACEW", ".ZIP", "Space Wars", "two ships, one star, gravity for both", "10 11", 36, 89, nullptr},
    {nullptr, "SUBHNT", ".ZIP", "Sub Hunter", "sonar and depth charges against submarines", "10 11 12", 121, 91,
     nullptr},
    {"Adventure And Role Playing", "KNIGHT", ".ZIP", "Knights Of Velmar", "four heroes, seven kingdoms, six endings",
     "10 11 12 20", 690, 90, "Save games from 1.x load in 2.0\nHint book: KNHINT.TXT in the Text Files area"},
    {nullptr, "KNMAPS", ".ZIP", "Knights Of Velmar Maps",
     "every town, dungeon and sea route of the seven kingdoms of Velmar, drawn by callers of this board over "
     "two winters: a hundred towns, the dungeons under every mountain, the roads that change with day and "
     "night, the ports where ships are bought, the libraries that hold the old spell books, and marks for "
     "the places where the story turns toward each of its six endings (GIF pictures, 640x480 in 16 colours)",
     "", 233, 93, nullptr},
    {nullptr, "DRAGNS", ".ZIP", "Dragon's Hoard", "text adventure in the caves of Ash", "10 20", 96, 88, nullptr},
    {nullptr, "CASTLE", ".ARJ", "Castle Of Mirrors", "VGA graphic ADVENTURE, point and click", "10 11", 811, 93,
     "Unpack with ARJ 2.30 or later"},
    {nullptr, "QUEST", ".ZIP", "Quest For The Amulet", "dungeon crawl with random maps", "10 11 12 13", 175, 89,
     nullptr},
    {"Strategy And Board Games", "EMPIRE", ".ZIP", "Empire Of Dust", "turn-based STRATEGY on a desert world",
     "10 20 30", 302, 90, "Play by modem or on one PC"},
    {nullptr, "ORBIT", ".ZIP", "Orbital Trader", "buy low, sell high in 12 star systems", "10 15 20", 222, 91,
     nullptr},
    {nullptr, "CHESS", ".ZIP", "Deep Pawn Chess", "chess with an opening book of 8000 moves", "20 21 30", 140, 90,
     nullptr},
    {nullptr, "TANKS", ".ZIP", "Tank Duel", "artillery for two: hills, wind, 15 weapons", "10 11", 67, 91,
     nullptr},
    {nullptr, "SOLIT", ".ZIP", "Solitaire Pack", "twenty card games with mouse support", "10 20", 119, 92, nullptr},
    {nullptr, "BRIDGE", ".ZIP", "Bridge Builder", "span the river before the train comes", "10 11", 84, 94, nullptr},
    {nullptr, "WORDHT", ".ZIP", "Word Hunt", "find the words in the grid, 300 puzzles", "10 20", 49, 92, nullptr},
    {"Sports And Casino", "GOLFX", ".ZIP", "Fairway Golf", "eighteen holes on three courses", "10 11 20", 455, 92,
     nullptr},
    {nullptr, "BOWLNG", ".ZIP", "Ten Pin Bowling", "bowling for up to six players, leagues", "10 20", 92, 92,
     nullptr},
    {nullptr, "POKER", ".ZIP", "Video Poker", "five kinds of poker machine", "10 11 12", 62, 91, nullptr},
};

// The first digit of a suffix is the major version, whatever its size: the "91 92 93 94" of VSCAN
// reads as v9.1 to v9.4, not as years. Its dates come from the year column, 91, and run from 1991
// to 1994.
const product kUtilities[] = {
    {"Editors And Viewers", "ZEDIT", ".ZIP", "ZEdit", "small fast editor, macros, split windows, SHAREWARE", "20 21 25 30",
     89, 89, "Edits files of any size through EMS\n| Keyboard layouts of four other editors"},
    {nullptr, "LISTR", ".ZIP", "Lister", "views any file, text or hex, with search", "70 80 90", 77, 90, nullptr},
    {nullptr, "ARCV", ".ZIP", "Archive View", "looks inside ZIP, ARJ, LZH and ARC files", "10 11 20", 52, 91,
     nullptr},
    {nullptr, "COMPAR", ".ZIP", "File Compare", "two text files side by side, changes marked", "10 20", 31, 91,
     nullptr},
    {nullptr, "PRNTUT", ".ZIP", "Print Utility", "two pages to a sheet, with headers", "10 11 20", 28, 90, nullptr},
    {"Disk And Memory", "DSKDOC", ".ZIP", "Disk Doctor", "mends FAT, lost and cross-linked clusters",
     "10 20 21", 164, 90, nullptr},
    {nullptr, "CACHE", ".ZIP", "QuickCache", "disk cache in XMS or EMS memory", "30 31 40", 48, 91, nullptr},
    {nullptr, "UNDEL", ".ZIP", "Undelete Plus", "brings back erased files and folders", "10 11", 61, 92, nullptr},
    {nullptr, "MEMMAP", ".ZIP", "MemMap", "what lies in low, upper and extended memory", "10 12 20", 39, 92,
     nullptr},
    {nullptr, "BACKUP", ".ZIP", "Safe Backup", "backs up to floppies, compressed, verified", "10 20", 201, 91,
     "Restores single files from any set"},
    {nullptr, "FFORM", ".ZIP", "Fast Format", "formats floppies in the background", "10 11", 23, 93, nullptr},
    {nullptr, "DEFRAG", ".ZIP", "Disk Defragmenter", "puts files in one piece for faster loading", "10 11 20", 76,
     92, nullptr},
    {nullptr, "RAMDSK", ".ZIP", "RAM Disk Plus", "a RAM disk in XMS, sized to the byte", "10 11", 13, 91, nullptr},
    {nullptr, "CDROM", ".ZIP", "CD-ROM Driver Kit", "drivers and a cache for CD-ROM drives", "10 11", 58, 94, nullptr},
    {"Files And Menus", "MENUX", ".ZIP", "MenuMaster", "menus for DOS with passwords and a log", "10 20 25", 118,
     90, nullptr},
    {nullptr, "FFIND", ".ZIP", "File Finder", "finds files on every drive by name or text", "10 20", 35, 91,
     nullptr},
    {nullptr, "DIRSRT", ".ZIP", "DirSort", "sorts folder entries by name, date or size", "10 11 12", 14, 89,
     nullptr},
    {nullptr, "KEYSTK", ".ZIP", "KeyStack", "keyboard macros and a bigger type-ahead", "10 20", 27, 90, nullptr},
    {nullptr, "TREEV", ".ZIP", "Tree View", "shows and moves whole folder trees", "10 20 30", 33, 89, nullptr},
    {nullptr, "BOOTMG", ".ZIP", "Boot Manager", "choose a system at start-up", "10 20", 21, 93, nullptr},
    {"System", "VSCAN", ".ZIP", "Virus Scan", "scans memory and disks for 1500 viruses, SHAREWARE", "91 92 93 94", 236, 91,
     "Monthly signature updates: see VSIGS.ZIP"},
    {nullptr, "VSIGS", ".ZIP", "Virus Scan Signatures", "this month's signatures for Virus Scan", "", 31, 94,
     nullptr},
    {nullptr, "CLOCK", ".ZIP", "Atomic Clock Set", "sets the PC clock by modem from a time line", "10 11", 19, 92,
     nullptr},
    {nullptr, "SCRSAV", ".ZIP", "Starfield Saver", "screen saver for text and graphics modes", "10 20", 44, 91,
     nullptr},
};

// Sizes are in thousands, not in units of 1024: the 1204 of FORTRN makes a first release of
// 1,204,000 bytes plus a spread below 1000. Its second release is a fifth larger, 1,444,800 plus
// its own spread.
const product kProgramming[] = {
    {"Compilers And Interpreters", "SMALLC", ".ZIP", "Small C Compiler", "a C subset compiler with its sources",
     "21 22 30", 310, 88, "Produces .COM files through any assembler"},
    {nullptr, "FORTRN", ".ZIP", "Fortran 77 Compiler", "full F77 with a DOS extender", "10 11", 1204, 92, nullptr},
    {nullptr, "BASIC", ".ZIP", "Line Basic", "a BASIC interpreter with graphics and sound", "10 20 21", 98, 89,
     nullptr},
    {nullptr, "FORTH", ".ZIP", "Forth Workbench", "Forth-83 system with an editor", "10 11", 75, 90, nullptr},
    {nullptr, "PASCMP", ".ZIP", "Pascal Compiler", "ISO PASCAL with units and overlays", "10 11 20", 410, 90,
     nullptr},
    {"Libraries", "PASLIB", ".ZIP", "Pascal Toolbox", "PASCAL units for windows, menus and the mouse", "30 40 50", 154,
     90, nullptr},
    {nullptr, "VGALIB", ".ZIP", "VGA Graphics Library", "VGA mode 13h and mode X, sprites, palettes",
     "10 11 20", 112, 92, "C and Pascal interfaces, assembler sources"},
    {nullptr, "SERIAL", ".ZIP", "Serial Comms Library", "interrupt-driven COM ports for C", "10 20 21", 66, 91,
     "| Up to 115200 bps on a 16550\n| FOSSIL support included"},
    {nullptr, "XMSLIB", ".ZIP", "XMS And EMS Library", "use memory above 640K from C", "10 11", 29, 91, nullptr},
    {nullptr, "BBSDEV", ".ZIP", "BBS Developer's Kit", "read drop files, talk to callers in C", "10 20", 143, 92,
     nullptr},
    {nullptr, "REGEX", ".ZIP", "Regular Expressions", "pattern matching library for C", "10 11", 24, 93, nullptr},
    {nullptr, "GRAFX", ".ZIP", "Graph Plotter", "plots functions and data in EGA and VGA", "10 20", 64, 90, nullptr},
    {"Tools", "BUGHNT", ".ZIP", "Bug Hunter", "source-level debugger for C and assembler", "10 20 21", 251, 90,
     nullptr},
    {nullptr, "MAKEX", ".ZIP", "Make Extended", "make with implicit rules and macros", "30 31", 42, 89, nullptr},
    {nullptr, "CLINT", ".ZIP", "C Lint", "finds the bugs your compiler lets by", "10 11 20", 87, 91, nullptr},
    {nullptr, "BATX", ".ZIP", "Batch Extender", "menus, colours and input for batch files", "10 20", 18, 90,
     nullptr},
    {nullptr, "HEXED", ".ZIP", "Hex Editor", "edit files and disks byte by byte", "10 20 21", 45, 90, nullptr},
    {nullptr, "DISASM", ".ZIP", "Disassembler", ".COM and .EXE files back into assembler", "10 20 21", 51, 91,
     nullptr},
    {"Tutorials And Sources", "ASMTUT", ".ZIP", "Assembler Tutorial", "20 lessons from registers to TSRs",
     "10 20", 134, 91, nullptr},
    {nullptr, "SORTS", ".ZIP", "Sorting Algorithms", "twelve sorts in C with timings", "10", 22, 92, nullptr},
    {nullptr, "CRCSRC", ".ZIP", "CRC And Checksums", "CRC-16, CRC-32 and Adler in C and ASM", "10 11", 16, 93,
     nullptr},
    {nullptr, "TSRKIT", ".ZIP", "TSR Toolkit", "write terminate-and-stay-resident programs", "10 11", 47, 91,
     nullptr},
    {nullptr, "CPPTUT", ".ZIP", "C++ Tutorial", "classes and templates in 16 lessons", "10 11", 98, 93, nullptr},
};

// Only rows that end in true count as issues. REPTRS "01 02 03" becomes Issue 1 to Issue 3, dated
// January to March 1992, while EXAMQ "92 93 94" stays an ordinary version row and reads v9.2 to
// v9.4.
const product kHamRadio[] = {
    {"Operating", "LOGBK", ".ZIP", "Ham Logbook", "QSO and contest log, DXCC tracking", "20 21 30", 167, 90,
     "Imports and exports ADIF-style text files"},
    {nullptr, "QSLPRN", ".ZIP", "QSL Card Printer", "prints cards and labels from your log", "10 11", 54, 91,
     nullptr},
    {nullptr, "GRIDSQ", ".ZIP", "Grid Square Locator", "grid squares, bearings and distances", "10 20", 21, 92,
     nullptr},
    {nullptr, "PROPAG", ".ZIP", "Propagation Predictor", "best bands by hour for any path", "10 11 20", 73, 90,
     nullptr},
    {nullptr, "DXCLST", ".ZIP", "DX Cluster Client", "spots from the cluster, sorted by band", "10 11 20", 58, 92,
     nullptr},
    {nullptr, "CWKEYR", ".ZIP", "CW Keyer", "iambic keyer through the printer port", "10 20", 19, 91, nullptr},
    {nullptr, "REPTRS", ".ZIP", "Repeater Directory", "repeaters by state and band", "01 02 03", 88, 92, nullptr,
     true},
    {"Digital Modes", "PACKET", ".ZIP", "Packet Terminal", "terminal for TNCs, split screen, mailbox",
     "10 11 20", 120, 89, nullptr},
    {nullptr, "RTTY", ".ZIP", "RTTY Decoder", "reads RTTY through a simple interface", "10 12", 45, 91, nullptr},
    {nullptr, "SATTRK", ".ZIP", "Satellite Tracker", "passes, maps and Doppler for amateur sats",
     "10 20 21", 139, 91, nullptr},
    {"Learning", "MORSE", ".ZIP", "Morse Trainer", "learn CW from 5 to 30 words a minute", "10 20 30", 33, 89,
     nullptr},
    {nullptr, "EXAMQ", ".ZIP", "Exam Question Pools", "practice tests for every licence class", "92 93 94", 210,
     92, nullptr},
    {"Electronics", "ANTNA", ".ZIP", "Antenna Designer", "dipoles, yagis and verticals, with plots",
     "10 11 20", 92, 90, nullptr},
    {nullptr, "CIRCT", ".ZIP", "Circuit Simulator", "analog circuits, AC and transient", "10 20", 402, 91,
     "Needs a maths coprocessor"},
    {nullptr, "PCBLAY", ".ZIP", "PCB Layout", "two-layer boards, prints at 1:1 and 2:1", "10 11", 285, 92,
     nullptr},
    {nullptr, "RESIST", ".ZIP", "Resistor Colour Codes", "colour bands, values and E-series", "10", 12, 90,
     nullptr},
    {nullptr, "SMITH", ".ZIP", "Smith Chart", "matching networks on an on-screen chart", "10 11", 38, 93, nullptr},
    {nullptr, "FILTER", ".ZIP", "Filter Designer", "low-pass, high-pass and band-pass filters", "10 11", 29, 91,
     nullptr},
    {nullptr, "BANDPL", ".TXT", "Band Plans", "frequencies of every band and mode", "10 11", 14, 93, nullptr},
};

// Issue numbers need not be consecutive, and the gaps show in the dates: "01 04 07 10" for BBSL93
// gives January, April, July and October 1993. An issue above 12 would run on into the next year.
const product kTexts[] = {
    {"Newsletters", "COURIR", ".ZIP", "The Velk Courier", "the board's monthly newsletter",
     "01 02 03 04 05 06 07 08", 24, 93, nullptr, true},
    {nullptr, "BBSL93", ".ZIP", "Area BBS List 1993", "boards in the 555 area, numbers and hours",
     "01 04 07 10", 18, 93, nullptr, true},
    {nullptr, "BBSL94", ".ZIP", "Area BBS List 1994", "boards in the 555 area, numbers and hours",
     "01 04 07 10", 21, 94, nullptr, true},
    {nullptr, "TECHZN", ".ZIP", "Tech Zine", "hardware tips from the computer club", "01 02 03 04 05 06", 33, 92,
     nullptr, true},
    {nullptr, "ANSIAR", ".ZIP", "ANSI Art Pack", "screens from the local art groups", "01 02 03 04 05", 356, 92,
     "View with Lister or any ANSI viewer", true},
    {"Guides And References", "ATCMDS", ".TXT", "AT Command Reference", "every Hayes-style modem command", "", 48,
     91, nullptr},
    {nullptr, "MODEMS", ".TXT", "Modem Handbook", "speeds, standards and cables explained", "10 20", 62, 90,
     nullptr},
    {nullptr, "NETMAL", ".TXT", "Echo And Netmail Primer", "how mail moves between boards", "10 11", 35, 91,
     nullptr},
    {nullptr, "KNHINT", ".TXT", "Knights Of Velmar Hints", "the hint book for all six endings", "", 41, 92,
     nullptr},
    {nullptr, "BBSFAQ", ".TXT", "New Caller's Questions", "answers for first-time callers", "", 9, 94, nullptr},
    {nullptr, "INTRNT", ".TXT", "Internet For Callers", "mail, news and file transfer by gateway", "10 20", 71, 94,
     nullptr},
    {nullptr, "CARTXT", ".TXT", "Car Repair Guide", "fixes for the common car troubles", "10 11", 84, 90, nullptr},
    {"Stories And Fun", "SCIFI", ".ZIP", "Short Science Fiction", "stories written by the board's callers",
     "01 02 03", 88, 91, nullptr, true},
    {nullptr, "HUMOR", ".TXT", "Computer Jokes Collection", "two hundred groaners for the modem age", "10 20",
     57, 89, nullptr},
    {nullptr, "RECIPE", ".ZIP", "Recipe Collection", "1200 recipes in plain text", "10 11", 420, 90, nullptr},
    {nullptr, "TRIVQ", ".TXT", "Trivia Questions", "5000 questions with their answers", "", 210, 93, nullptr},
    {nullptr, "POETRY", ".TXT", "Callers' Poetry", "poems from the board's writers", "01 02 03 04", 21, 92, nullptr,
     true},
    {nullptr, "HISTRY", ".TXT", "History Of Bulletin Boards", "from the first board to the networks", "10",
     112, 94, "| Interviews with three sysops of the early days"},
};

// As with the other tables, a new row needs no count changed elsewhere, because count_of takes the
// length from the array itself when the plan is built.
const product kSysop[] = {
    {"Sysop Tools", "NODEMG", ".ZIP", "Node Manager", "watch and control every node", "10 11 20", 78, 92, nullptr},
    {nullptr, "USRED", ".ZIP", "User Editor", "edit, sort and purge the user file", "10 20", 66, 91, nullptr},
    {nullptr, "MSGPCK", ".ZIP", "Message Packer", "packs and renumbers message bases", "10 11", 59, 92, nullptr},
    {nullptr, "TAPEUT", ".ZIP", "Tape Utility", "labels, lists and checks backup tapes", "10 20", 131, 93,
     "For the sysop only: keep away from callers"},
    {nullptr, "CALLST", ".ZIP", "Caller Statistics", "graphs of calls, uploads and downloads", "10", 45, 94,
     nullptr},
    {nullptr, "SECURE", ".ZIP", "Security Monitor", "watches for hackers and bad passwords", "10 11", 47, 93,
     nullptr},
    {nullptr, "MAILER", ".ZIP", "Front-End Mailer", "answers the phone, takes mail, passes callers on",
     "10 11 20", 198, 92, nullptr},
    {nullptr, "FILEMG", ".ZIP", "File Manager", "moves, describes and checks uploaded files", "10 20", 88, 93,
     nullptr},
    {"Door Programs", "TRIVIA", ".ZIP", "Trivia Night", "a trivia door with 5000 questions", "10 11", 210, 92,
     nullptr},
    {nullptr, "BJACK", ".ZIP", "Blackjack Door", "cards for callers, scores in a top ten", "10 20", 88, 91,
     nullptr},
    {nullptr, "ONELIN", ".ZIP", "Oneliners Door", "callers leave a line for the next caller", "10", 23, 93,
     nullptr},
};

// What is fixed about one area before its files are made. The pointers refer to string literals
// and to the tables above, which live as long as the program, so a plan owns nothing. The plan's
// place in kAreas decides its volume number, so inserting one in the middle renumbers the volumes
// after it.
struct area_plan {
  const char* title;
  const char* folder;
  std::uint16_t security;
  bool uploads;
  bool add_to_listing;
  archive_kind kind;
  const product* products;
  std::size_t count;
  // Each name is spelled in full as add_product builds a member, in capitals with suffix and
  // extension: TETRA12.ZIP is base TETRA, suffix 12 and .ZIP. Renaming a product or dropping a
  // release means changing this text too.
  const char* restored;   // blank-separated members already on disk
  // Given here in capitals, as it is compared with the member name before any letter is changed;
  // nullptr for none.
  const char* lowercase;  // a member the listing names in lower case, as some uploaders wrote them
};

// Taking the array by reference lets the compiler deduce N. A plain pointer does not match, so a
// table's length can't be mistaken for the size of a pointer.
template <std::size_t N>
constexpr std::size_t count_of(const product (&)[N]) {
  return N;
}

// Area 6 asks for more than the demo caller's level, so the caller meets the refusal.
const area_plan kAreas[] = {
    {"Games: Arcade, Adventure, Strategy", "GAMES", 10, false, true, archive_kind::tar, kGames,
     count_of(kGames), "TETRA12.ZIP STARFL11.ZIP CHESS30.ZIP", "MINES10.ZIP"},
    {"DOS Utilities And Disk Tools", "UTILS", 10, true, true, archive_kind::tar_gzip, kUtilities,
     count_of(kUtilities), "ZEDIT30.ZIP LISTR90.ZIP", nullptr},
    {"Programming: C, Pascal, Assembler", "PROGRAM", 20, true, true, archive_kind::tar, kProgramming,
     count_of(kProgramming), "SORTS10.ZIP", nullptr},
    {"Ham Radio And Electronics", "HAMRADIO", 50, false, false, archive_kind::tar, kHamRadio,
     count_of(kHamRadio), "MORSE30.ZIP RESIST10.ZIP", nullptr},
    {"Text Files And Newsletters", "TEXTS", 10, false, false, archive_kind::tar, kTexts,
     count_of(kTexts), "BBSFAQ.TXT COURIR08.ZIP", "BBSFAQ.TXT"},
    {"Sysop's Tools And Door Programs", "SYSOP", 255, false, true, archive_kind::tar, kSysop, count_of(kSysop),
     "", nullptr},
};

// Splits at blanks only and never yields an empty word: leading, trailing and repeated blanks are
// skipped. Text of nothing but blanks gives an empty list, which add_product relies on to spot a
// product without release numbers.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    // After trailing blanks i and j both stand at the end, and without this test an empty word
    // would be added.
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Splits at '\n' and, unlike words, keeps empty lines. A null text gives no lines, but an empty
// one gives a single empty line, and a '\n' at the very end gives an empty last line.
std::vector<std::string> lines_of(const char* text) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  std::string_view s = text;
  for (std::size_t at = 0;;) {
    std::size_t nl = s.find('\n', at);
    out.emplace_back(s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) return out;
    at = nl + 1;
  }
}

// A fixed spread of sizes and days from the name, the same on every run.
std::uint32_t name_hash(std::string_view name) {
  // Each byte is mixed in by an exclusive or and a multiplication that wraps modulo 2^32, which is
  // well defined for unsigned numbers. The cast keeps bytes above 127 from being sign-extended
  // where char is signed. Changing either constant moves the listed sizes and most dates.
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// The label starts with a blank so that it can be joined straight to a title, and is empty for a
// release without a number. Suffix "12" gives " v1.2", a single "3" would give " v3", and "07" as
// an issue gives " Issue 7".
std::string release_label(const product& p, const std::string& suffix) {
  if (suffix.empty()) return {};
  // std::stoi reads base ten by default, so "08" is 8 and its leading zero disappears.
  if (p.issues) return " Issue " + std::to_string(std::stoi(suffix));
  std::string v = " v" + suffix.substr(0, 1);
  if (suffix.size() > 1) v += "." + suffix.substr(1);
  return v;
}

// Fills each line with as many words as fit and ends every line, the last included, with CR LF;
// text without words gives an empty string. A word longer than width gets a line of its own,
// uncut. The indent is added outside the width.
std::string wrap(std::string_view text, std::size_t width, const std::string& indent = "") {
  std::string out, line;
  for (const std::string& w : words(text)) {
    // The 1 is the blank before the word. With width 45 and 40 characters in the line, a word of 4
    // still fits, as 40 + 1 + 4 is 45, while a word of 5 starts a new line.
    if (!line.empty() && line.size() + 1 + w.size() > width) {
      out += indent + line + "\r\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + w;
  }
  if (!line.empty()) out += indent + line + "\r\n";
  return out;
}

// The remainder keeps the result to the last two digits, so 94 and 1994 both print as "94", and b
// has room for the digits and the terminating zero.
std::string two_digits(int v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

// Gives exactly width bytes: longer text is cut and shorter text filled with blanks. The box in
// listing_head depends on this, or its right edge would shift with the length of a title.
std::string padded(const std::string& s, std::size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// One line of a readme's history. The label keeps its leading blank from release_label, and the
// date is already printed as month, day and year.
struct release {
  std::string suffix, label, date;
};

// The text each file carries: what it is, its releases up to this one, and where it came
// from, so a caller who restores and downloads it sees what arrived.
std::string readme(const demo_area& area, const product& p, const std::string& name,
                   const std::vector<release>& history) {
  // The last entry of history is the release being described, so the caller must have added it
  // already; back() on an empty vector is undefined. The underline on the next line is made as
  // long as this heading.
  std::string heading = std::string(p.title) + history.back().label;
  std::string t = heading + "\r\n" + std::string(heading.size(), '=') + "\r\n\r\n";
  std::string blurb = p.blurb;
  // Blurbs are written to follow " - " in the listing, so the first letter is raised here to open
  // a sentence. The cast matters because toupper is undefined for negative values other than EOF.
  blurb[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(blurb[0])));
  t += wrap(blurb + ".", 64) + "\r\n";
  // Each line is wrapped separately, so two notes never run together into one paragraph. "| FOSSIL
  // support included" loses its first two characters and reads "FOSSIL support included".
  for (const std::string& m : lines_of(p.more)) t += wrap(m[0] == '|' ? m.substr(2) : m, 64);
  if (p.more != nullptr) t += "\r\n";
  t += "Releases\r\n";
  // substr(1) drops the label's leading blank, and the padding lines up the dates: "v1.1" gets six
  // blanks after it and "Issue 7" three. A release without a label reads "Released".
  for (const release& r : history) t += "  " + padded(r.label.empty() ? "Released" : r.label.substr(1), 10) + r.date + "\r\n";
  t += "\r\n";
  t += wrap("This copy of " + name + " was kept on tape volume " + std::to_string(area.volume) +
                " of the VELK Demo BBS, in the file area \"" + area.title +
                "\". The demo's builder wrote this text in place of the real thing, so that "
                "restoring it from tape and downloading it show something to read at the end.",
            64);
  t += "\r\n";
  t += wrap("Questions about this file go to the sysop: leave a message in the main message "
            "area, or page the sysop between 18:00 and 22:00.",
            64);
  return t;
}

// Wraps at 45 columns, the customary width of a FILE_ID.DIZ description. The label goes directly
// after the title because it brings its own blank.
std::string file_id(const product& p, const std::string& label) {
  return wrap(std::string(p.title) + label + ": " + p.blurb, 45);
}

// The edges are taken as unsigned char so that codes above 127, such as 0xC9, can be passed as
// plain numbers without a narrowing cast at each call.
std::string box_line(unsigned char left, const std::string& middle, unsigned char right) {
  return std::string(1, static_cast<char>(left)) + middle + std::string(1, static_cast<char>(right));
}

// The listing's head: a double-line box with the area's name and tape volume.
std::vector<std::string> listing_head(const demo_area& area) {
  // With one character at either end, 76 makes a box 78 columns wide, the width section_rule fills
  // to as well. The text rows are padded to the same 76.
  const std::string rule(76, '\xCD');
  return {box_line(0xC9, rule, 0xBB),
          box_line(0xBA, padded("  VELK DEMO BBS  \xFA  " + area.title, 76), 0xBA),
          box_line(0xBA, padded("  Kept on tape volume " + std::to_string(area.volume) +
                                    ": tag files with L, restore them with R", 76),
                   0xBA),
          box_line(0xC8, rule, 0xBC),
          "",
          " File name        Size  Date      Description"};
}

std::string section_rule(const char* heading) {
  // A hex escape takes in every hex digit that follows it, so the blank after \xB4 also ends the
  // escape. The heading is joined at run time and can't be swallowed by it.
  std::string head = std::string("\xC4\xC4\xB4 ") + heading + " \xC3";
  // Fills the rule to 78 columns. "Arcade" makes a head of 12 characters, so 66 follow. The size
  // test is needed because the subtraction is unsigned: a head longer than 78 would otherwise ask
  // for an enormous string.
  return head + std::string(head.size() < 78 ? 78 - head.size() : 0, '\xC4');
}

// As wide as the columns before the description: 12 for the name, a blank, 8 for the size, two
// blanks and 8 for the date make 31. Two more characters, blanks or "| ", bring the text to column
// 33, right under the title.
const std::string kContinuation(31, ' ');

// Appends one product's lines and files to an area whose title and volume are already set.
// Releases are handled from oldest to newest, because each readme lists the ones before it and the
// notes must end up under the newest.
void add_product(demo_area& area, const product& p, const area_plan& plan) {
  if (p.section != nullptr) {
    area.listing.push_back("");
    area.listing.push_back(section_rule(p.section));
  }
  std::vector<std::string> suffixes = words(p.suffixes);
  // One empty suffix makes the loop run once, so a product without a number still gets its file,
  // named base plus extension, such as ATCMDS.TXT.
  if (suffixes.empty()) suffixes.push_back("");
  std::vector<release> history;
  for (std::size_t i = 0; i < suffixes.size(); ++i) {
    demo_file f;
    f.member = std::string(p.base) + suffixes[i] + p.ext;
    // Two names are kept: name is what the listing shows, and member stays in capitals for the
    // archive, the hash and the readme. For MINES10.ZIP the listing says mines10.zip while the
    // member is unchanged.
    f.name = f.member;
    if (plan.lowercase != nullptr && f.member == plan.lowercase)
      for (char& c : f.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Releases a year apart; issues a month apart from January, by their number.
    int months = p.issues ? p.year * 12 + std::stoi(suffixes[i]) - 1
                          : p.year * 12 + static_cast<int>(name_hash(p.base) % 12) + 12 * static_cast<int>(i);
    std::uint32_t h = name_hash(f.member);
    // Splits months counted from 1900 back into year and month. Issue 08 of COURIR has 93 * 12 + 8
    // - 1 = 1123, which gives year 93 and remainder 7, so month 8. Days run from 1 to 28, which
    // every month has, so no date needs correcting.
    int year = months / 12, month = months % 12 + 1, day = 1 + static_cast<int>(h % 28);
    // Each release is larger than the one before by a fifth of the first, plus 0 to 999 bytes from
    // the hash. For the third of STARFL, 245000 * 14 / 10 is 343000 before the spread. Multiplying
    // before dividing keeps the fraction in whole numbers. This is the figure for the listing, not
    // the length of data.
    f.listed_size = p.kb * 1000 * static_cast<std::uint32_t>(10 + 2 * i) / 10 + (h >> 8) % 1000;
    std::string date = two_digits(month) + "-" + two_digits(day) + "-" + two_digits(year);
    std::tm noon{};
    noon.tm_year = year;
    // std::tm counts months from 0, so the 1 added for printing is taken off again.
    noon.tm_mon = month - 1;
    noon.tm_mday = day;
    // timegm reads these fields as UTC whatever the machine's time zone. At noon, the day stays
    // the same when shown in any zone less than twelve hours away.
    noon.tm_hour = 12;
    f.mtime = timegm(&noon);
    std::string label = release_label(p, suffixes[i]);
    // Must come before readme is called below, which takes the last entry as the current release.
    history.push_back({suffixes[i], label, date});

    // The columns take 33 characters and a terminating zero, so 48 leaves some room. A name of up
    // to 12 characters keeps the columns straight; kContinuation must change with this format.
    char head[48];
    std::snprintf(head, sizeof head, "%-12s %8u  %s  ", f.name.c_str(), static_cast<unsigned>(f.listed_size),
                  date.c_str());
    // The title in capitals, as listings of the time wrote it: K, which matches capitals
    // only, finds the words a caller reads on the screen.
    std::string title = p.title;
    // Only the title is raised. The label and blurb keep their case, so words the tables already
    // write in capitals, such as SHAREWARE, can be matched too.
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    f.listing_line = head + title + label + " - " + p.blurb;
    area.listing.push_back(f.listing_line);

    std::string text = readme(area, p, f.member, history);
    // The string_view makes this a comparison of text; comparing the two pointers would only
    // compare addresses. Any other extension carries the readme text as it is.
    if (std::string_view(p.ext) == ".ZIP") {
      // Both members take the release's date as their time, not the time of the run, so an
      // unpacked file agrees with the listing.
      f.data = archive_bytes(archive_kind::zip,
                             {{"FILE_ID.DIZ", file_id(p, label), f.mtime}, {"README.TXT", text, f.mtime}});
    } else {
      f.data = text;
    }
    // f is moved from here, so nothing after this may read it; its listing line was copied into
    // the area above.
    area.files.push_back(std::move(f));
  }
  // Runs once per product, after the last release. A line with a bar goes in as it stands and puts
  // the bar in column 31; any other gets two blanks so that its text starts in the same column.
  for (const std::string& m : lines_of(p.more)) area.listing.push_back(kContinuation + (m[0] == '|' ? m : "  " + m));
}

}  // namespace

// Makes all areas from scratch on each call and returns them by value, so a caller can change its
// copy freely. The result depends only on the tables, not on the clock or the disk.
std::vector<demo_area> demo_areas() {
  std::vector<demo_area> areas;
  std::int16_t volume = 0;
  for (const area_plan& plan : kAreas) {
    demo_area a;
    a.title = plan.title;
    a.folder = plan.folder;
    a.security = plan.security;
    a.uploads = plan.uploads;
    a.add_to_listing = plan.add_to_listing;
    // Counting up before the value is taken starts the volumes at 1, in the order of kAreas.
    a.volume = ++volume;
    a.volume_kind = plan.kind;
    // Needs the title and volume set above, and must come before add_product, which appends its
    // lines below this head.
    a.listing = listing_head(a);
    for (std::size_t i = 0; i < plan.count; ++i) add_product(a, plan.products[i], plan);
    a.restored = words(plan.restored);
    areas.push_back(std::move(a));
  }
  return areas;
}

// The number is padded to four digits, so names sort in volume order: volume 2, which is
// gzip-compressed, becomes vol0002.tar.gz, and volume 3 becomes vol0003.tar.
std::string volume_file(const demo_area& area) {
  char name[32];
  std::snprintf(name, sizeof name, "vol%04d.%s", area.volume, area.volume_kind == archive_kind::tar_gzip ? "tar.gz" : "tar");
  return name;
}

}  // namespace demo
