// A fresh directory under /tmp for one test, removed with its contents when
// the object goes away.
#ifndef TESTS_OS_TEMP_DIR_H_
#define TESTS_OS_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace embms_test {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/ruvos_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Child(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace embms_test

#endif  // TESTS_OS_TEMP_DIR_H_
