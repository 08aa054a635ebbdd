#pragma once
// What a failed step of the conversation with the service or the identity provider says, so
// that the user knows where to look: the step's name and the request it made (method, origin
// and path: never a query, a header or a body, where a code, a token or the password could
// be), the answer's HTTP status when its body was not what the step reads, and, when the
// answer looks like another server's, a hint naming the setting that chose the server.

#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "lib/http_message.hpp"

namespace tidewell::service {

// Which setting names the server a step talks to.
enum class Server { Service, Identity };

// "GET https://host:port/path": the method and the URL without its query, a long URL cut to
// an excerpt. Never throws but std::bad_alloc.
std::string asked(http::Method method, const std::string& url);

// "the answer was HTTP 500 (text/html)": the status and the Content-Type of `response` (no
// Content-Type: "with no Content-Type"). Never throws but std::bad_alloc.
std::string answered(const http::Response& response);

// Whether `response` looks like the answer of a server other than the one a JSON step asks:
// not found (404), or a body that is not JSON by its Content-Type.
bool looks_like_another_server(const http::Response& response);

// The hint for an answer that looks like another server's: "<SETTING> is <origin>: the answer
// does not look like the <server>'s; check that <SETTING> names it".
std::string wrong_server_hint(Server server, const std::string& origin);

// The error of a failed step: "<what> (<asked>)", caused by `cause` and its causes, then, when
// `response` came, answered(*response), then `hint` when given. `what` says what failed
// ("Signing in failed at the introspect step", "Getting the timeline failed").
Error step_failed(std::string_view what, http::Method method, const std::string& url, const Error& cause,
                  const http::Response* response = nullptr, const std::optional<std::string>& hint = std::nullopt);

}  // namespace tidewell::service
