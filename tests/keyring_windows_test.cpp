// The credential store on Windows against the real Credential Manager (under Wine, the Wine
// prefix's own): the Windows counterpart of keyring_test.cpp. The entry is a generic
// credential named as the setting is, so that `cmdkey` finds it by that name.

#include "sys/keyring.hpp"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

#include "lib/error.hpp"

namespace tidewell::keyring {
namespace {

// Each test's own name (the tests may run at once, each in a process of its own), removed
// before and after.
class CredentialManager : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = std::string("TIDEWELL_TEST_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    wide_name_ = std::wstring(name_.begin(), name_.end());
    ::CredDeleteW(wide_name_.c_str(), CRED_TYPE_GENERIC, 0);
  }
  void TearDown() override { ::CredDeleteW(wide_name_.c_str(), CRED_TYPE_GENERIC, 0); }
  std::string name_;
  std::wstring wide_name_;
};

TEST_F(CredentialManager, StoresReplacesAndReadsBackAGenericCredentialOfThatName) {
  EXPECT_EQ(system().lookup(name_).store, Store::Answered);
  EXPECT_EQ(system().lookup(name_).secret, std::nullopt);
  const std::string secret = R"(p@ss wörd \ "quoted" = # ; ✓)";
  system().store(name_, "first");
  system().store(name_, secret);  // replaces
  EXPECT_EQ(system().lookup(name_).secret, secret);
  EXPECT_EQ(system().lookup("TIDEWELL_TEST_OTHER_NAME").store, Store::Answered);
  EXPECT_EQ(system().lookup("TIDEWELL_TEST_OTHER_NAME").secret, std::nullopt);

  // What another program of the user's (cmdkey, the control panel) finds under the name.
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(::CredReadW(wide_name_.c_str(), CRED_TYPE_GENERIC, 0, &credential)) << ::GetLastError();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
            secret);
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  ::CredFree(credential);

  ASSERT_TRUE(::CredDeleteW(wide_name_.c_str(), CRED_TYPE_GENERIC, 0));
  const Lookup gone = system().lookup(name_);
  EXPECT_EQ(gone.store, Store::Answered);
  EXPECT_EQ(gone.secret, std::nullopt);
}

// The store keeps 2,560 bytes at most: a longer password is refused, in words that do not
// carry it, and nothing is kept.
TEST_F(CredentialManager, RefusesAPasswordTooLongForItWithoutShowingIt) {
  const std::string secret = "long-secret-" + std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 'x');
  try {
    system().store(name_, secret);
    ADD_FAILURE() << "stored a password longer than the store keeps";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "No credential store is available");
    EXPECT_EQ(e.display().find("long-secret"), std::string::npos) << e.display();
  }
  EXPECT_EQ(system().lookup(name_).secret, std::nullopt);
}

// The words users see for removing a kept password name the system's own tools.
TEST(CredentialManagerWords, RemovalNamesCmdkeyAndTheControlPanel) {
  EXPECT_EQ(system().how_to_remove("CHURCH_PASSWORD"),
            "remove the credential store's entry with `cmdkey /delete:CHURCH_PASSWORD` (or in the Credential "
            "Manager control panel, under Windows Credentials)");
}

}  // namespace
}  // namespace tidewell::keyring
