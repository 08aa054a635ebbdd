#pragma once
// The contact-time file "contact_times.csv" in the working directory: for each person, the
// minutes from assignment to first contact, one "id,minutes" line per person, kept between
// runs so that a timeline is downloaded only once for the averages.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "store/workspace.hpp"

namespace tidewell::contact_times {

// Person id -> contact time in whole minutes.
using ContactTimes = std::unordered_map<std::string, std::uint64_t>;

// Reads "contact_times.csv" in the working directory. Returns an empty map when the file does not
// exist. Lines are read tolerantly: CRLF like LF; the id runs to the first comma; the number
// up to the next comma (or line end) must be an unsigned 64-bit decimal, an optional leading
// '+' allowed; lines that do not read are skipped; the last line for an id wins. Throws Error
// naming the file when it exists but cannot be read (a folder, say) or is not UTF-8.
ContactTimes load(const workspace::Workspace& work);

// Replaces "contact_times.csv" in the working directory as a whole (owner-only)
// with one "id,minutes\n" line per entry, sorted by id; ids holding a comma or a line break
// are left out. Throws Error when the file cannot be written; it then keeps its old content.
void save(const workspace::Workspace& work, const ContactTimes& contacts);

}  // namespace tidewell::contact_times
