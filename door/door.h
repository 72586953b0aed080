// The door's operations, one section per feature file. Each runs to completion with its
// own screens and prompts and works on the globals of globals.h.
#pragma once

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
bool area_available(int index);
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

// keyword_search.cpp and mask_search.cpp: the two searches.
void KeyWord();
void MaskSearch();
bool answer_yes();  // waits for Y, y or Enter (true) or N, n (false); other keys are ignored
// The end of a search: the count in `found` with the text, or not_found (a format taking the
// text) when nothing was found; then a key.
void search_result(const char* not_found, const char* text);
