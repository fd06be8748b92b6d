// A private configuration folder per test (below $TESSARIX_TEST_TMP when set), removed afterwards,
// and the small file helpers the transport security tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_files.h"

namespace tessarix::transport_security::testing {

namespace fs = std::filesystem;

using testing_support::contents_of;
using testing_support::put_file;

class IdentityFolderTest : public ::testing::Test {
 protected:
  testing_support::TempFolder temp_{"transport-identity"};
  fs::path root_ = temp_.path();
  // One level down, so the first load also has to create the folder itself.
  fs::path folder_ = root_ / "config";
};

}  // namespace tessarix::transport_security::testing
