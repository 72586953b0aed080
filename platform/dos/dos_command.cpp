/*
 * Turns a DOS command line, or words already split, into a running program. The first word is
 * resolved to a host file by trying its spellings in each candidate place, and that file is
 * started with the words as its arguments. The overloads that take a line only split it and pass
 * on to those that take words, and run_command adds the wait for the child to start_command.
 */
#include "dos_command.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_name.h"
#include "dos_path.h"

namespace dos {

namespace {

// Folders usually pass the X_OK test too, so the regular-file test is what keeps a folder with the
// program's name from being taken.
bool runnable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The length test comes first because size() - 4 would wrap on a shorter word and substr would
// throw.
bool ends_with_exe(std::string_view word) {
  if (word.size() < 4) return false;
  std::string_view ext = word.substr(word.size() - 4);
  return same_name(ext, ".EXE") || same_name(ext, ".COM");
}

// The word as given, else without a DOS program extension, else with one.
std::vector<std::string> name_forms(std::string_view word) {
  std::vector<std::string> forms{std::string(word)};
  // "sz.exe" gives "sz.exe", then "sz"; "sz" gives "sz", "sz.EXE", "sz.COM". The first runnable
  // form wins.
  if (ends_with_exe(word)) forms.emplace_back(word.substr(0, word.size() - 4));
  else {
    forms.push_back(std::string(word) + ".EXE");
    forms.push_back(std::string(word) + ".COM");
  }
  return forms;
}

// Every form is tried here before the caller moves to its next folder, so "sz.COM" in an earlier
// folder beats a plain "sz" in a later one.
std::string in_folder(const std::string& folder, std::string_view word) {
  for (const auto& form : name_forms(word)) {
    std::string p = host_path(folder + "/" + form);
    if (runnable(p)) return p;
  }
  return {};
}

}  // namespace

// Quotes mean nothing here: an argument that holds a blank has to come through the overloads that
// take words. Runs of blanks give no empty words.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> tool_dirs() {
  std::vector<std::string> dirs;
  if (const char* v = std::getenv("VELK_TOOLS_DIR"); v != nullptr && *v != '\0') {
    std::string s = v;
    std::size_t pos = 0;
    // For "/a:/b" the colon at 2 gives "/a", pos becomes 3, and the last piece "/b" leaves by the
    // break.
    while (pos <= s.size()) {
      std::size_t colon = s.find(':', pos);
      std::string d = s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      if (!d.empty()) dirs.push_back(d);
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  std::string dir = host::program_folder();
  if (!dir.empty()) {
    dirs.push_back(dir);
    dirs.push_back(dir + "/../libexec/velk");
  }
  return dirs;
}

std::string resolve_program(std::string_view word, const std::vector<std::string>& tool_folders) {
  if (word.empty()) return {};
  // A word that names a place is settled here: when no form of it runs, neither PATH nor the tool
  // folders are tried.
  if (names_a_place(word)) {
    for (const auto& form : name_forms(word)) {
      std::string p = host_path(form);
      if (runnable(p)) return p;
    }
    return {};
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string s = path;
    std::size_t pos = 0;
    while (pos <= s.size()) {
      std::size_t colon = s.find(':', pos);
      std::string d = s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      // An empty entry would mean the working folder, where callers' files lie: skipped.
      if (!d.empty() && d[0] == '/') {
        if (std::string p = in_folder(d, word); !p.empty()) return p;
      }
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  for (const auto& d : tool_folders) {
    if (std::string p = in_folder(d, word); !p.empty()) return p;
  }
  return {};
}

host::started_command start_command(const std::vector<std::string>& words, const host::command_setup& setup,
                                    const std::vector<std::string>& tool_folders) {
  host::started_command result;
  if (words.empty()) {
    result.error = "the command line is empty";
    return result;
  }
  std::string program = resolve_program(words[0], tool_folders);
  if (program.empty()) {
    result.error = "the program \"" + words[0] + "\" was not found (looked on PATH" +
                   (tool_folders.empty() ? ")" : " and in the door's tools folder)");
    return result;
  }
  return host::start_program(program, words, setup);
}

host::started_command start_command(std::string_view line, const host::command_setup& setup,
                                    const std::vector<std::string>& tool_folders) {
  return start_command(split_words(line), setup, tool_folders);
}

int run_command(const std::vector<std::string>& words, const host::command_setup& setup,
                const std::vector<std::string>& tool_folders) {
  host::started_command c = start_command(words, setup, tool_folders);
  // Closed before the wait: a child that reads its input to the end would otherwise never finish,
  // and the wait with it.
  for (int fd : c.pipe_fd)
    if (fd >= 0) ::close(fd);
  // This must come before waitpid, which takes a negative pid as any child or a process group.
  if (c.pid < 0) return host::kCommandFailed;
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0) {
    if (errno != EINTR) return host::kCommandFailed;
  }
  return host::exit_status(status);
}

int run_command(std::string_view line, const host::command_setup& setup, const std::vector<std::string>& tool_folders) {
  return run_command(split_words(line), setup, tool_folders);
}

}  // namespace dos
