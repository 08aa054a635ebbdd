#pragma once
// The state token of the sign-in: taken out of the service's start page, its hex escapes
// decoded and its JSON string escapes resolved. The sign-in itself is ChurchClient::login
// (login.cpp).

#include <string>
#include <string_view>

namespace tidewell::service {

// Replaces, in this order and each over the whole result of the one before, every "\x2D" by
// "-", "\x5F" by "_", "\x2E" by ".", "\x2F" by "/" and "\x3D" by "=" (upper-case digits only).
std::string decode_escape_sequences(std::string text);

// Takes the raw state token out of the start page: the text after the first
// "\"stateToken\":\"" up to the next "\",". Throws Error "stateToken not found in response",
// "End token not found in response" or "Invalid indices for stateToken extraction".
std::string extract_state_token(std::string_view page);

// Reads `body` as the inside of a JSON string literal (RFC 8259 escapes resolved) with the
// JSON reader (json::read_string_body). Throws Error "The state token could not be read as a
// JSON string" with the reader's fault and byte offset as its cause when an escape is invalid,
// a raw control character or quotation mark occurs, or the text is not UTF-8 (a decoded page
// always is). The token itself is never part of the error.
std::string resolve_json_string(std::string_view body);

// The state token of a start page: extract, decode_escape_sequences, resolve_json_string.
std::string state_token_from_page(std::string_view page);

}  // namespace tidewell::service
