#include "bearer.hpp"

#include <nlohmann/json.hpp>

#include "log_targets.hpp"
#include "platform/base64.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace tidewell::bearer {
namespace {

using Json = nlohmann::json;

// Reads the claims with the SAX interface: keeps the top-level value's kind and its
// "missionId" member (an empty container in place of a container), and skips everything else
// unbuilt, whatever it holds. A repeated "missionId" is seen, which a parsed tree would hide
// (it keeps the last of equal keys).
class ClaimsReader : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return container(Json::object()); }
  bool start_array(std::size_t) override { return container(Json::array()); }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    mission_id_next_ = name == "missionId";
    if (mission_id_next_ && seen_) {
      repeated_ = true;
      return false;
    }
    seen_ = seen_ || mission_id_next_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The kind of fault and its byte offset, never the bytes read: they are the token's.
    syntax_ = json::reader_error_text(e);
    return false;
  }

  // The claims once the whole text has been read. Throws Error naming the fault.
  Claims result() const {
    if (syntax_) throw Error(*syntax_);
    json::Members m(top_, "the claims");
    if (repeated_) m.repeated("missionId");
    Claims claims{m.u64("missionId")};
    m.check();
    return claims;
  }

 private:
  // Keeps `v` when it is the top-level value or the top-level "missionId".
  bool value(Json v) {
    if (depth_ == 0) top_ = std::move(v);
    else if (depth_ == 1 && mission_id_next_) top_["missionId"] = std::move(v);
    mission_id_next_ = false;
    return true;
  }
  bool container(Json empty) {
    if (depth_ == 0 || (depth_ == 1 && mission_id_next_)) value(std::move(empty));
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool seen_ = false;
  bool mission_id_next_ = false;  // the value now read belongs to the top-level "missionId"
  bool repeated_ = false;
  Json top_;
  std::optional<std::string> syntax_;
};

}  // namespace

Claims parse_claims(const std::string& json) {
  ClaimsReader reader;
  Json::sax_parse(json, &reader, Json::input_format_t::json, true);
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
