/*
 * Translates the certificate backend's records to and from JSON, and its technical codes to texts.
 * Encoding builds a JSON object and dumps it, with bytes turned into base64. Decoding runs through
 * one path: decode() parses the body into an ObjectReader, a lambda per record names its keys and
 * fields, and the first error met is asked for at the end. A caller therefore gets either a
 * complete record or an error, not a half-filled one.
 */
#include "certs/certificate_records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/codec.h"

namespace zrk::certs {
namespace {

using Json = nlohmann::json;

base::Error decodeError(std::string text) { return base::Error(std::move(text), {base::Kind::InvalidInput}); }

// Reads the keys of one JSON object into fields, checking each value's type; null leaves a
// field as it is.
class ObjectReader {
 public:
  static base::Result<ObjectReader> parse(std::string_view body) {
    // The last argument turns exceptions off, so a broken body gives a discarded value to test for
    // instead of a throw.
    Json json = Json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded()) return base::fail(decodeError("die Antwort ist kein gültiges JSON"));
    // Valid JSON such as "[1]" or "5" ends here, since the lookups by key need an object.
    if (!json.is_object()) return base::fail(decodeError("die Antwort ist kein JSON-Objekt"));
    return ObjectReader(std::move(json));
  }

  ObjectReader& text(const char* key, std::string& field) {
    return read(key, field, "Text", [](const Json& value) { return value.is_string(); });
  }
  ObjectReader& boolean(const char* key, bool& field) {
    return read(key, field, "Wahrheitswert", [](const Json& value) { return value.is_boolean(); });
  }
  // Accepts whole numbers that fit into 32 bits. The parser keeps non-negative numbers as
  // unsigned, so these are compared as uint64: read as int64, 18446744073709551615 would become -1
  // and pass. Negative numbers such as -5 take the second branch, and 1e3 fails both because it is
  // stored as floating point.
  ObjectReader& integer(const char* key, int& field) {
    return read(key, field, "ganze Zahl", [](const Json& value) {
      return value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT32_MAX
             : value.is_number_integer() && value.get<std::int64_t>() >= INT32_MIN &&
                   value.get<std::int64_t>() <= INT32_MAX;
    });
  }
  // Reads the value as a text first, so a wrong type gets the same error as in text(), and decodes
  // it afterwards. A missing or null key must be told apart from an empty text, or the field would
  // be overwritten although nothing was sent. After an earlier error decoding is skipped, which
  // keeps that error.
  ObjectReader& bytes(const char* key, crypto::Bytes& field) {
    std::string encoded;
    bool present = find(key) != nullptr;
    text(key, encoded);
    if (present && !error_) {
      auto decoded = crypto::base64Decode(encoded);
      if (decoded) {
        field = std::move(*decoded);
      } else {
        error_ = decodeError(fmt::format("\"{}\" ist kein Base64-Text: {}", key, decoded.error().text()));
      }
    }
    return *this;
  }

  // Has to be asked after the last key, because the reading methods return the reader and do not
  // report errors themselves.
  base::Result<void> result() const {
    if (error_) return base::fail(*error_);
    return {};
  }

 private:
  explicit ObjectReader(Json json) : json_(std::move(json)) {}

  // Sets `field` from the value of `key` when `fits` accepts it; any other value is an error
  // naming `typeName`.
  template <typename Field, typename Fits>
  ObjectReader& read(const char* key, Field& field, const char* typeName, Fits fits) {
    // Only the first error is kept. Reading goes on after it, so later fields may still be set,
    // but decode() drops the record in that case.
    if (const Json* value = find(key)) {
      if (fits(*value)) {
        field = value->get<Field>();
      } else if (!error_) {
        error_ = decodeError(fmt::format("\"{}\" ist kein Wert vom Typ {}", key, typeName));
      }
    }
    return *this;
  }

  // Treats null like a missing key. The pointer leads into json_ and holds only as long as this
  // reader stays in place.
  const Json* find(const char* key) const {
    auto found = json_.find(key);
    if (found == json_.end() || found->is_null()) return nullptr;
    return &*found;
  }

  Json json_;
  // The first error met; empty while all values read so far fit.
  std::optional<base::Error> error_;
};

// The shared frame of the decoders. The record starts with its default values, which is what
// missing keys keep, and `fill` returns nothing since the reader gathers the errors.
template <typename Record, typename Fill>
base::Result<Record> decode(std::string_view body, Fill fill) {
  auto reader = ObjectReader::parse(body);
  if (!reader) return base::fail(reader.error());
  Record record;
  fill(*reader, record);
  if (auto read = reader->result(); !read) return base::fail(read.error());
  return record;
}

void putIfNotEmpty(Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}

}  // namespace

// The two optional texts are added after the fixed keys and still come out in sorted order. Texts
// must be valid UTF-8, because dump() throws on anything else.
std::string EncodeJSON(const ZRKCertificateRequest& request) {
  Json json = {{"activation_key", request.ActivationKey}, {"instance_id", request.InstanceID}, {"is_test", request.IsTest}};
  putIfNotEmpty(json, "additional_ips", request.AdditionalIPs);
  putIfNotEmpty(json, "additional_hostnames", request.AdditionalHostnames);
  return json.dump();
}

// Writes all six keys even when they are empty, unlike the other encoders with optional fields.
std::string EncodeJSON(const ZRKCertificateResponse& response) {
  return Json{{"error", response.Error},
              {"technical_code", response.TechnicalCode},
              {"zrk_certificate", crypto::base64Encode(response.ZRKCertificate)},
              {"zrk_certificate_name", response.ZRKCertificateName},
              {"root_certificate", crypto::base64Encode(response.RootCertificate)},
              {"root_certificate_name", response.RootCertificateName}}
      .dump();
}

std::string EncodeJSON(const ZRKCertificateInstallationStatusRequest& request) {
  Json json = {{"success", request.Success},
               {"zrk_certificate_fingerprint", request.ZRKCertificateFingerprint},
               {"instance_id", request.InstanceID}};
  putIfNotEmpty(json, "installation_message", request.InstallationMessage);
  return json.dump();
}

// The code is written even when it is 0, so the object has at least one key.
std::string EncodeJSON(const ZRKCertificateInstallationStatusResponse& response) {
  Json json = Json::object();
  putIfNotEmpty(json, "error", response.Error);
  json["technical_code"] = response.TechnicalCode;
  return json.dump();
}

std::string EncodeJSON(const ZRKRootCertificateData& data) {
  Json json = {{"fingerprint_sha1", data.FingerprintSHA1},
               {"fingerprint_sha256", data.FingerprintSHA256},
               {"gueltig_bis", data.GueltigBis},
               {"name", data.Name}};
  // The raw bytes are tested before encoding, so empty data leaves no key behind.
  if (!data.PemRohdaten.empty()) json["pem_rohdaten"] = crypto::base64Encode(data.PemRohdaten);
  if (!data.PfxRohdaten.empty()) json["pfx_rohdaten"] = crypto::base64Encode(data.PfxRohdaten);
  return json.dump();
}

// No key is required: "{}" gives a record with its defaults, so whoever needs an activation key
// has to check for it.
base::Result<ZRKCertificateRequest> DecodeCertificateRequest(std::string_view body) {
  return decode<ZRKCertificateRequest>(body, [](ObjectReader& r, ZRKCertificateRequest& v) {
    r.text("activation_key", v.ActivationKey)
        .text("instance_id", v.InstanceID)
        .boolean("is_test", v.IsTest)
        .text("additional_ips", v.AdditionalIPs)
        .text("additional_hostnames", v.AdditionalHostnames);
  });
}

base::Result<ZRKCertificateResponse> DecodeCertificateResponse(std::string_view body) {
  return decode<ZRKCertificateResponse>(body, [](ObjectReader& r, ZRKCertificateResponse& v) {
    r.text("error", v.Error)
        .integer("technical_code", v.TechnicalCode)
        .bytes("zrk_certificate", v.ZRKCertificate)
        .text("zrk_certificate_name", v.ZRKCertificateName)
        .bytes("root_certificate", v.RootCertificate)
        .text("root_certificate_name", v.RootCertificateName);
  });
}

// A missing installation_message gives an empty text, which matches the encoder leaving an empty
// one out.
base::Result<ZRKCertificateInstallationStatusRequest> DecodeInstallationStatusRequest(std::string_view body) {
  return decode<ZRKCertificateInstallationStatusRequest>(body, [](ObjectReader& r, ZRKCertificateInstallationStatusRequest& v) {
    r.boolean("success", v.Success)
        .text("zrk_certificate_fingerprint", v.ZRKCertificateFingerprint)
        .text("instance_id", v.InstanceID)
        .text("installation_message", v.InstallationMessage);
  });
}

base::Result<ZRKCertificateInstallationStatusResponse> DecodeInstallationStatusResponse(std::string_view body) {
  return decode<ZRKCertificateInstallationStatusResponse>(body, [](ObjectReader& r, ZRKCertificateInstallationStatusResponse& v) {
    r.text("error", v.Error).integer("technical_code", v.TechnicalCode);
  });
}

// Both byte fields may be missing, as the encoder leaves them out when empty.
base::Result<ZRKRootCertificateData> DecodeRootCertificateData(std::string_view body) {
  return decode<ZRKRootCertificateData>(body, [](ObjectReader& r, ZRKRootCertificateData& v) {
    r.text("fingerprint_sha1", v.FingerprintSHA1)
        .text("fingerprint_sha256", v.FingerprintSHA256)
        .text("gueltig_bis", v.GueltigBis)
        .text("name", v.Name)
        .bytes("pem_rohdaten", v.PemRohdaten)
        .bytes("pfx_rohdaten", v.PfxRohdaten);
  });
}

// An unknown code keeps its number in the text, so 1502 can still be recognised in a message.
std::string TechnicalCodeText(int code) {
  switch (code) {
    case kCodeValidationErrors: return "ZRK Request has validation errors";
    case kCodeAlreadyExists: return "ZRK Certificate Found, already exists";
    case kCodeRequestNotFound: return "ZRK Certificate Request not found";
    case kCodeOrderFailedVerification: return "ZRK Certificate Order Request failed verification";
    case kCodeCreationFailed: return "ZRK Certificate creation failed";
    case kCodeReportSuccessful: return "ZRK Certificate installation report successful";
    case kCodeCreated: return "ZRK Certificate created";
    default: return fmt::format("Unknown ZRK technical code: {}", code);
  }
}

}  // namespace zrk::certs
