// The door's operations, one section per feature file. Each runs to completion with its
// own screens and prompts and works on the globals of globals.h.
#pragma once

#include <string>
#include <vector>

#include "globals.h"

// start_up.cpp: the run, the before-exit callback, the configuration check.
void save_file();
void load_configuration();

// intro_screen.cpp
void IntroScreen();

// menu.cpp: drawing the main menu and the letter dispatch.
void menu();
bool dispatch_key(char key);  // false once the caller chose Q

// area_change.cpp
bool area_in_use(int index);     // its title is not "AREA NOT IN USE"
bool area_available(int index);  // in use and open to the caller's level
void area_change();

// activity_log.cpp
void TimeDate(char* buffer);
void DateMon(char* buffer);
void UpdateLogOn();
void UpdateLogOff();
void UpdateRLog(const char* name);
void UpdateDLog(const char* name);
void UpdateDLog2(const char* first, const char* second);
void UpdateDLog3(const char* first, const char* second, const char* third);
void UpdateULog(const char* name);

// list_files.cpp: the listing browser.
void list_files();

// tagging.cpp: the tag prompts and the slot filling of both queues. QueTag1..3 and
// DQueTag1..3 fill and confirm their slot as the queue's push names it; push counts it.
void TagFiles();
void QueTag1(int num);
void QueTag2(int num);
void QueTag3(int num);
void NoDice(int num);
void D_TagFiles();
void DQueTag1(int num);
void DQueTag2(int num);
void DQueTag3(int num);
void D_NoDice(int num);
void fill_restore_slot(int slot, const char* name, const char* desc);
void fill_download_slot(int slot, const char* name);
bool in_restore_dir(const char* rest_path, const char* name);

// que_files.cpp: queueing by typed name.
void que_files();
void Dque_files();

// queue_maintenance.cpp
void ShowQue();
void EditQue();
void PurgeQue();
void DShowQue();
void DEditQue();
void DPurgeQue();

// tape_restore.cpp: menu R's hours and the restore of the queue, one TAPE run per slot.
void CheckTime();      // sets RestOK: 1 strictly between ROn and ROff
void DenyRest();
void restore_files();  // restores the queue, offers what came back, empties the queue
void rest_que1();
void rest_que2();
void rest_que3();

// restore_requests.cpp: with VELK_RESTORE_REQUESTS=1, the queue kept as requests for the
// caller's next call, and what came of them told then.
bool restore_requests_on();
bool offer_restore_requests();  // after DenyRest's refusal: true when it asked, and the caller answered
void tell_restore_requests();   // after the title screen: the caller's requests done or failed

// keyword_search.cpp and mask_search.cpp: the two searches.
void KeyWord();
void MaskSearch();

// search_prompts.cpp: what the two searches share.
bool answer_yes();  // waits for Y, y or Enter (true) or N, n (false); other keys are ignored
// A search's first screen, cleared: its heading (door text, each line shown as it stands),
// the text typed into `text` (at most `longest` characters from a blank to 0x7F, in
// capitals), then the question (a format taking the text); true when the caller answers Y
// or Enter, false for N.
struct search_prompt {
  std::vector<std::string> heading;
  int longest = 0;
  const char* question = "";
  bool keys_cleared = false;  // keys typed ahead are thrown away first
};
bool ask_search_text(const search_prompt& prompt, char (&text)[80]);
// The end of a search: the count in `found` with the text, or not_found (a format taking the
// text) when nothing was found; then a key.
void search_result(const char* not_found, const char* text);

// transfer_estimate.cpp: sizes, the estimate over a queue, the refusals.
int32_t GetFileSize(const char* path);    // thousands of bytes, rounded down; 1 when missing
uint32_t GetFileSize2(const char* path);  // bytes; 0 when missing
int16_t CheckDTime();  // the download queue: sets DownLoadTime, 1 when over the time left
int16_t CheckRTime();  // the same for the restore queue
void TimeEst();
void DenyDown();
void LocalLogOn();

// transfers.cpp: what downloads and uploads share.
struct dsz_file {
  const char* rest_path;  // the directory, joined to the name without a separator
  const char* name;
};
struct dsz_command {
  std::string text;                // the DOS command line, as the sysop reads it
  std::vector<std::string> words;  // the same word by word, as it runs (a path with blanks is one)
  std::vector<std::string> paths;  // the files it names, as written in it
  std::vector<std::string> env;    // NAME=VALUE entries dsz gets besides its DSZLOG
};
// 'X', 'Y' or 'Z'; XMODEM sends one file, the batches one to three; the port is
// od_control.port + 1. Nothing (no words) for a count the lines do not have.
dsz_command dsz_send(char protocol, const std::vector<dsz_file>& files);
dsz_command dsz_receive(char protocol, const dsz_file& file);
// Runs it with a DSZLOG of its own; for each of its paths, whether that file went through.
std::vector<bool> run_dsz(const dsz_command& command);
void protocol_menu(const char* title, const char* ymodem);  // the X, Y, Z and A lines
char protocol_key();  // waits for X, Y, Z or A in either case; gives it in upper case
int protocol_index(char protocol);  // 'X' 0, 'Y' 1, 'Z' (or anything else) 2, in either case

// downloads.cpp: menu D, the download after a restore, and both families of transfers.
void DloadTagFiles();
void DownLoad();
void TXload();
void TDloadX1();
void TDloadX2();
void TDloadX3();
void TYload();
void TZload();
void Xload();
void DloadX1();
void DloadX2();
void DloadX3();
void Yload();
void Zload();

// uploads.cpp: menu U.
void NoUpload();
void GetFile();
void DupeSearch(const char* name);  // sets FoundDupe when an in-use area's tape listing has it
void Upload();
void UpXload();
void UpYload();
void UpZload();
void GetDesc();
// The folder of a cut upload's kept part for this caller and the name the area gives it
// (VELK_UPLOAD_KEEP_DIR, else KEPT in the activity log's folder; a host path).
std::string upload_keep_folder(const std::string& dos_path);
// One to eight characters, optionally a dot and one to three more, each a letter, a digit
// or punctuation DOS takes (but "@", "&", "$" and "`"), and no device name such as CON or LPT1.
bool is_plain_dos_name(const char* name);
