#pragma once
// The public suffix list: which domains are shared by unrelated owners ("com", "co.uk",
// "github.io"), so that no site may set a cookie for all of them. The cookie jar asks it about
// every Domain attribute; the list itself comes from the platform.

#include <string_view>

namespace tidewell::public_suffix {

// Whether `domain` (lower case, no final dot) is a public suffix. When the platform has no
// list at all, every domain counts as one, so that cookies stay with the host that set them.
// Never throws.
bool is_public_suffix(std::string_view domain);

}  // namespace tidewell::public_suffix
