#pragma once
// Which account the working directory's session belongs to: the record "account.json" of the
// service origin, the identity origin and the user name that signed in, kept with the session
// (the session removes it before it writes the cookies and the token of a sign-in, and writes
// it after them, so that a run ended in between leaves a session that is no one's). The token,
// the cookies, the people-list cache and the kept progress are used only with the account
// recorded; the record also says from when on the cached people lists are its own.

#include <cstdint>
#include <string>

#include "store/workspace.hpp"

namespace tidewell::account {

// An account as the settings name it. The password is not part of it: a new password for the
// same user name is the same account.
struct Id {
  std::string service_origin;   // SERVICE_ORIGIN
  std::string identity_origin;  // IDENTITY_ORIGIN
  std::string username;         // CHURCH_USERNAME
  bool operator==(const Id&) const = default;
};

struct Record {
  Id id;
  // Seconds since 1970: a people-list cache file named by an earlier download start was made
  // before the working directory was this account's, and is not used. 0 for a record that
  // followed no other account.
  std::uint64_t since = 0;
};

// The longest record read; a longer file counts as damaged.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// What read() found.
struct Reading {
  enum class Status {
    Missing,  // no record
    Read,     // `record` holds it
    Damaged,  // it could not be read, or is no record: `fault` says why, never quoting it
  };
  Status status = Status::Missing;
  Record record;
  std::string fault;
};

// The record of `work`. Reads at most kMaxRecordBytes and a chunk; never throws.
Reading read(const workspace::Workspace& work);

// Replaces the record by `record` (owner-only, through the atomic writer). Throws Error
// "Could not ..." naming the file; the old record is then left as it was.
void write(const workspace::Workspace& work, const Record& record);

// Removes the record, if any. Throws Error "Could not remove "account.json"" with the
// system's reason.
void remove(const workspace::Workspace& work);

// How `is` differs from `was`, each difference as "<SETTING> was <old>, is <new>" joined by
// "; ", the values escaped for the terminal; empty when they are the same account.
std::string differences(const Id& was, const Id& is);

}  // namespace tidewell::account
