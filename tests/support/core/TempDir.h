// A scratch directory for a test: made fresh under /tmp, and removed with
// everything in it when the object goes, whether or not the test passed and
// whatever modes the test gave the files and directories inside.
#pragma once

#include <sys/types.h>

#include <string>

namespace varnel::test {

class TempDir {
 public:
  // Makes the directory with `mode`; path() is empty when it cannot be made.
  explicit TempDir(mode_t mode = 0700);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `text` to the file `name` in the directory and gives its path;
  // the path also when the file cannot be written.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// The whole of the file at `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace varnel::test
