// A test that works in a temporary tree of its own (temp_tree.h), its working folder while
// it runs; the tree goes afterwards. Under root the tree lets nobody in, for the parts of a
// test run as nobody (as_nobody.h).
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "temp_tree.h"

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<harness::temp_tree>("dos", harness::others_enter);
    root_ = tree_->root();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    tree_.reset();
  }
  void write(const std::string& rel, const std::string& content) { tree_->write(rel, content); }
  std::string read(const std::string& rel) { return tree_->read(rel); }

  std::unique_ptr<harness::temp_tree> tree_;
  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
};
