#pragma once
// URLs read and taken apart with libcurl's URL API: one owning handle type and one way to
// read a part, for every module that looks inside a URL.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace tidewell::url {

struct HandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
// An owned libcurl URL handle.
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

// `text` read as an absolute URL, or nullptr when libcurl does not accept it (or cannot
// allocate a handle). Never throws.
Handle parse(const std::string& text);

// The part `which` of `handle` (with libcurl's `flags`, e.g. CURLU_DEFAULT_PORT), or nothing
// when the URL has no such part. Never throws.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0);

}  // namespace tidewell::url
