/*
 * Defines the storage that globals.h declares, with both queues empty and no area chosen until the
 * features write here.
 */
#include "globals.h"

config_record file{};
char UserName[80] = {};
uint16_t users_sec = 0;
int16_t DSZ = 0;
int16_t UpdateLog = 0;

int16_t areanum = 0;
int16_t selected = 0;

list_page list{};
int16_t list_count = 0;
// Keep one letter per page entry: a missing one would be a null pointer handed to od_printf.
const char* const letter[kPageEntries] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K",
                                          "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V"};
int16_t dl_files = 0;
dos::block_reader listing;

restore_slot rest_slot[kQueueSlots]{};
int16_t que = 0;
int16_t file_que = 0;
download_slot dl_slot[kQueueSlots]{};
int16_t Dque = 0;
int16_t Dfile_que = 0;

int32_t found = 0;
int16_t RestOK = 0;
unsigned RestoredFiles = 0;
int DownLoadTime = 0;
int16_t FoundDupe = 0;
int16_t UploadError = 0;
unsigned SentFiles = 0;
char UpLoadFile[80] = {};

char today[12] = {};
char hold[16] = {};

// Null at first, so test it before a call.
void (*sysop_line)(const std::string& text) = nullptr;
