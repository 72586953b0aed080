// The utility on the headless console: a key script in, the screens it showed out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "script_backend.h"
#include "temp_tree.h"
#include "velkcfg.h"

namespace cfgtest {

inline constexpr std::uint8_t kEnter = 13, kEsc = 27, kBackspace = 8;

class Utility : public ::testing::Test {
 protected:
  void SetUp() override {
    con::attach(&keys);
    set_defaults(velkcfg::file);
  }
  void TearDown() override { con::attach(nullptr); }

  // Characters of row y, absolute columns x1 to x2, of a screen.
  static std::string text(const con::screen_image& s, int y, int x1, int x2) {
    std::string out;
    for (int x = x1; x <= x2; ++x) out += static_cast<char>(s.at(x, y).ch);
    return out;
  }
  static std::string text(int y, int x1, int x2) { return text(con::screen(), y, x1, x2); }

  // The main screen with the given keys typed into it, ending with ALT-X.
  void run_main() {
    keys.press(con::scan::AltX);
    velkcfg::menu();
    con::set_cursor(con::cursor_shape::hidden);
    // run_shell writes the file; tests of the key loop only look at the screens, so the
    // loop is run here against a path in a folder that does not exist.
    velkcfg::run_shell("/nonexistent-velk-folder/DORIZAVU.DAT");
  }

  con::script_backend keys;
};

// The utility with a folder of its own for DORIZAVU.DAT, made fresh for each test
// (`prefix` keeps the folders of different test files apart) and removed after it.
class UtilityInFolder : public Utility {
 protected:
  explicit UtilityInFolder(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    Utility::SetUp();
    tree_ = std::make_unique<harness::temp_tree>(prefix_, harness::others_enter);  // parts run as nobody
    dir_ = tree_->root();
    path_ = (dir_ / "DORIZAVU.DAT").string();
  }
  void TearDown() override {
    tree_.reset();
    Utility::TearDown();
  }

  const char* prefix_;
  std::unique_ptr<harness::temp_tree> tree_;
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace cfgtest
