#include "service/bearer.hpp"

#include <nlohmann/json.hpp>

#include "log_targets.hpp"
#include "platform/base64.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace tidewell::bearer {
namespace {

// Reads the claims with the SAX interface, so that a repeated "missionId" is seen (the DOM
// keeps only the last of equal keys) and other members are skipped whatever they hold.
class ClaimsReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return other("null"); }
  bool boolean(bool) override { return other("boolean"); }
  bool number_integer(number_integer_t value) override {
    if (!expecting_mission_id()) return true;
    return fail("invalid value: integer `" + std::to_string(value) + "`, expected u64");
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!expecting_mission_id()) return true;
    mission_id_ = value;
    return true;
  }
  bool number_float(number_float_t, const string_t& text) override {
    if (!expecting_mission_id()) return true;
    return fail("invalid type: floating point `" + text + "`, expected u64");
  }
  bool string(string_t&) override { return other("string"); }
  bool binary(binary_t&) override { return other("binary"); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (!other("map")) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("invalid type: sequence, expected struct Claims");
    if (!other("sequence")) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (name == "missionId") {
      if (seen_) return fail("duplicate field `missionId`");
      seen_ = true;
      value_pending_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The kind of fault and its byte offset, never the bytes read: they are the token's.
    return fail(json::reader_error_text(e));
  }

  // The claims once the whole text has been read; throws Error when they are incomplete.
  Claims result() const {
    if (error_) throw Error(*error_);
    if (!mission_id_) throw Error("missing field `missionId`");
    return Claims{*mission_id_};
  }

 private:
  // True when the value now being read is the one of the top-level "missionId".
  bool expecting_mission_id() {
    bool pending = value_pending_ && depth_ == 1;
    if (depth_ == 1) value_pending_ = false;
    return pending;
  }
  bool other(const char* type) {
    if (depth_ == 0) return fail(std::string("invalid type: ") + type + ", expected struct Claims");
    if (!expecting_mission_id()) return true;
    return fail(std::string("invalid type: ") + type + ", expected u64");
  }
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  int depth_ = 0;
  bool seen_ = false;
  bool value_pending_ = false;
  std::optional<std::uint64_t> mission_id_;
  std::optional<std::string> error_;
};

}  // namespace

Claims parse_claims(const std::string& json) {
  ClaimsReader reader;
  nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true);
  return reader.result();
}

BearerToken BearerToken::from_base64(std::string text) {
  auto first_dot = text.find('.');
  if (first_dot == std::string::npos) {
    log::bearer().error("Bearer token doesn't contain enough sections");
    throw Error("Bearer token doesn't contain enough sections");
  }
  auto second_dot = text.find('.', first_dot + 1);
  std::string section = text.substr(first_dot + 1, second_dot == std::string::npos
                                                       ? std::string::npos
                                                       : second_dot - first_dot - 1);
  std::string json;
  try {
    json = base64::decode_strict(section);
  } catch (const Error& e) {
    throw Error::wrap("Could not decode the bearer token's claims", e);
  }
  Claims claims;
  try {
    claims = parse_claims(json);
  } catch (const Error& e) {
    throw Error::wrap("Could not read the bearer token's claims", e);
  }
  return BearerToken{std::move(text), claims};
}

}  // namespace tidewell::bearer
