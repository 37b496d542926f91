// A fresh directory under /tmp for one test, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace postrix::testing {

class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return path_; }
    // Writes `contents` byte for byte to the file `name` in the directory and returns its path.
    std::string Write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

}  // namespace postrix::testing
