/*
 * Gives a test its own directory: mkdtemp fills in the XXXXXX of a pattern under the system
 * temporary path in place. On failure a non-fatal test failure is reported and Path stays empty,
 * so the destructor skips removal. Write puts files inside it; the destructor removes the whole
 * tree.
 */
#include "support/tempdirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace postrix::testing {

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "postrix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary directory";
        return;
    }
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Tests may leave files without permissions behind; make them removable first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    // Errors are collected into the error code, so a failed removal never throws from the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::Write(const std::string& name, const std::string& contents) const {
    const std::string path = path_ + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // The check is non-fatal, so the path is returned even when writing failed.
    EXPECT_TRUE(file.good()) << "cannot write " << path;
    return path;
}

}  // namespace postrix::testing
