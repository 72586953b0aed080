// A temporary folder that a test works in, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Runs each test inside an empty folder that is also the process's working directory, so relative
// paths in the code under test land there too.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("velk_dos_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended early may have left under the same pid and test name.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    // Steps out first, so that the process never stands in a deleted folder.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }
  void write(const std::string& rel, const std::string& content) {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    // A missing file reads as an empty string, not as a failure.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
};
